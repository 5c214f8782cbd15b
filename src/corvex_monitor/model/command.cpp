/*
 * Gives a command's tag word by indexing the tagged record's variant words with the held
 * alternative's index.
 */
#include "src/corvex_monitor/model/command.hpp"

#include "src/json/typed_reader.hpp"

namespace app_lib::corvex_monitor::model {

std::string_view CorvexMonitorCommand::kind() const {
    return tolvane::json::detail::variant_words<CorvexMonitorCommand>()[value.index()];
}

}  // namespace app_lib::corvex_monitor::model
