/*
 * Builds content security policy text from a fixed list of directives. security_policy renders the
 * list once and keeps it. document_security_policy renders it again on each call, adding a
 * document's style hashes to style-src and appending script-src last.
 */
#include "src/app_context/security_policy.hpp"

#include <array>

namespace app_lib::app_context {
namespace {

struct Directive {
    std::string_view name;
    std::string_view sources;
};

// IPC: the shell's command channel; asset: its local-file endpoint (disabled).
// Each in the custom-scheme and the plain-HTTP form. Every directive holds
// 'self' already, and none is "script-src".
constexpr std::array<Directive, 5> kDirectives{{
    {"default-src", "'self'"},
    {"connect-src", "'self' ipc: http://ipc.localhost http://127.0.0.1:* ws://127.0.0.1:*"},
    {"img-src", "'self' asset: http://asset.localhost data: blob:"},
    {"style-src", "'self' 'unsafe-inline'"},
    {"font-src", "'self' data:"},
}};

void append_directive(std::string& out, std::string_view name, std::string_view sources,
                      std::span<const CspHash> hashes = {}, CspHash::Kind kind = CspHash::Kind::script) {
    // Directives after the first are separated by "; ".
    if (!out.empty()) out += "; ";
    ((out += name) += ' ') += sources;
    for (const auto& hash : hashes) {
        // Only hashes of the asked kind are added, in input order; with the default empty span
        // nothing is added.
        if (hash.kind == kind) (out += ' ') += hash.source;
    }
}

}  // namespace

std::string_view security_policy() {
    // Built on the first call and kept, so the returned view stays valid.
    static const std::string text = [] {
        std::string out;
        for (const auto& d : kDirectives) append_directive(out, d.name, d.sources);
        return out;
    }();
    return text;
}

std::string document_security_policy(std::span<const CspHash> hashes) {
    std::string out;
    for (const auto& d : kDirectives) {
        if (d.name == "style-src") {
            append_directive(out, d.name, d.sources, hashes, CspHash::Kind::style);
        } else {
            append_directive(out, d.name, d.sources);
        }
    }
    // Appended after the five directives, so script-src always comes last and holds 'self' even
    // with no hashes.
    append_directive(out, "script-src", "'self'", hashes, CspHash::Kind::script);
    return out;
}

}  // namespace app_lib::app_context
