/*
 * Assembles the webshell::Context the shell starts from, filling it from app_context: the package
 * record, an optional window icon taken from the embedded asset table, the identifier, scheme and
 * host, a handler that answers scheme requests from the embedded assets, and the main window's
 * command grant.
 */
#include "src/desktop/shell_context.hpp"

#include "src/app_context/asset_serving.hpp"
#include "src/app_context/embedded_assets.hpp"
#include "src/app_context/identity.hpp"
#include "src/app_context/security_policy.hpp"
#include "src/app_context/window_icon.hpp"
#include "src/desktop/command_grant.hpp"

namespace app_lib::desktop {

namespace context = app_context;

webshell::Context build_shell_context() {
    webshell::Context c;
    const auto& package = context::package_info();
    c.package = {std::string(package.productName), package.version.text(), std::string(package.authors),
                 std::string(package.description), std::string(package.packageName)};
    // When no icon is found the field stays empty; otherwise its pixel buffer is moved into the
    // shell's icon.
    if (auto icon = context::default_window_icon(context::embedded_asset_table())) {
        c.default_window_icon = webshell::WindowIcon{static_cast<int>(icon->width), static_cast<int>(icon->height),
                                                     std::move(icon->pixels)};
    }
    c.identifier = context::kIdentifier;
    c.scheme = context::kAppScheme;
    // Drops the scheme and the three characters of "://" from the origin, so the origin must begin
    // with the scheme followed by "://".
    c.host = std::string(context::kAppOrigin.substr(context::kAppScheme.size() + 3));
    c.assets = [](std::string_view url) {
        auto asset = context::serve_embedded_asset(url, context::kAppOrigin);
        webshell::SchemeResponse response{
            asset.status, std::move(asset.content_type), {}, std::move(asset.body)};
        // The policy header is added only when the asset carries a non-empty policy.
        if (!asset.content_security_policy.empty()) {
            response.headers.emplace_back("Content-Security-Policy",
                                          std::move(asset.content_security_policy));
        }
        return response;
    };
    c.grant = main_window_grant();
    return c;
}

}  // namespace app_lib::desktop
