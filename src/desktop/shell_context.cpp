#include "src/desktop/shell_context.hpp"

#include "src/app_context/asset_serving.hpp"
#include "src/app_context/identity.hpp"
#include "src/app_context/security_policy.hpp"
#include "src/desktop/command_grant.hpp"

namespace app_lib::desktop {

namespace context = app_context;

webshell::Context build_shell_context() {
    webshell::Context c;
    c.product_name = context::kProductName;
    c.version = context::package_info().version.text();
    c.identifier = context::kIdentifier;
    c.scheme = context::kAppScheme;
    c.host = std::string(context::kAppOrigin.substr(context::kAppScheme.size() + 3));
    c.assets = [](std::string_view url) {
        auto asset = context::serve_embedded_asset(url, context::kAppOrigin);
        webshell::SchemeResponse response{
            asset.status, std::move(asset.content_type), {}, std::move(asset.body)};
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
