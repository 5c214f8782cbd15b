#pragma once
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <variant>

#include "link/protocol/payloads.hpp"
#include "link/runtime/handler_table.hpp"
#include "link/runtime/message_views.hpp"
#include "link/transport/event_bus.hpp"

namespace corvex {

// One handler table per message kind, chosen by the message type a handler
// takes. A registration travels as a variant over the kinds' handler types,
// so one runtime operation registers every kind.
template <typename... Messages>
class SubscriptionTableSet {
public:
    using Handler = std::variant<typename HandlerTable<Messages>::Handler...>;

    template <typename Message>
    HandlerTable<Message>& table() {
        return std::get<HandlerTable<Message>>(tables_);
    }
    template <typename Message>
    const HandlerTable<Message>& table() const {
        return std::get<HandlerTable<Message>>(tables_);
    }

    void insert(uint64_t id, Handler handler) { insert_at<0>(id, handler); }

    // True when some table held the id.
    bool erase(uint64_t id) {
        return std::apply([id](auto&... tables) { return (tables.erase(id) || ...); }, tables_);
    }

private:
    // The variant's alternatives and the tables are in the same order.
    template <std::size_t I>
    void insert_at(uint64_t id, Handler& handler) {
        if constexpr (I < sizeof...(Messages)) {
            if (handler.index() == I) {
                std::get<I>(tables_).insert(id, std::move(std::get<I>(handler)));
                return;
            }
            insert_at<I + 1>(id, handler);
        }
    }

    std::tuple<HandlerTable<Messages>...> tables_;
};

// The kinds whose tables live here, in the order of the runtime's kinds;
// authority statuses keep their table with the authority code and trace
// records are subscribed on the event bus.
using SubscriptionTables = SubscriptionTableSet<
    InboundCommandView<TakeoffCommand>, InboundCommandView<LandCommand>, InboundCommandView<ReturnCommand>,
    InboundCommandView<GotoCommand>, InboundCommandView<VelocitySetpointCommand>,
    InboundCommandView<TrajectoryChunkCommand>, InboundCommandView<FormationTaskCommand>,
    TypedMessage<VehicleCoreState>, TypedMessage<Px4StateSnapshot>, TypedMessage<OdomStatusSnapshot>,
    TypedMessage<UavControlFsmStateSnapshot>, TypedMessage<UavControllerStateSnapshot>,
    TypedMessage<GimbalParamsSnapshot>, TypedMessage<LocalOdomSnapshot>, TypedMessage<UavControlCmdSnapshot>,
    TypedMessage<UavControlStateSnapshot>, TypedMessage<CommandExecutionStatusSnapshot>,
    TypedMessage<OdomStateSnapshot>, TypedMessage<TolvaneRuntimeDiagnosticSnapshot>,
    TypedMessage<VehicleEvent>, TypedMessage<CommandResult>,
    InboundSystemServiceRequestView<FeatureListRequest>, TypedMessage<FeatureListResponse>,
    InboundSystemServiceRequestView<FeatureGetRequest>, TypedMessage<FeatureGetResponse>,
    InboundSystemServiceRequestView<FeatureStartRequest>, TypedMessage<FeatureStartResponse>,
    InboundSystemServiceRequestView<FeatureStopRequest>, TypedMessage<FeatureStopResponse>,
    TypedMessage<BulkChannelDescriptor>>;

using SubscriptionHandler = SubscriptionTables::Handler;

}  // namespace corvex
