#include "report/report.hpp"

#include "config.hpp"
#include "platform/os/os.hpp"

namespace report {

nlohmann::ordered_json InstalledBuild::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = version;
    out["buildNumber"] = build_number ? nlohmann::ordered_json(*build_number) : nullptr;
    out["commit"] = commit ? nlohmann::ordered_json(*commit) : nullptr;
    return out;
}

std::optional<InstalledBuild> installed_build(const std::filesystem::path& root) {
    const std::optional<nlohmann::json> read = config::read_installed_object(root);
    if (!read) return std::nullopt;
    const nlohmann::json& installed = *read;

    const auto version = installed.find("gameVersion");
    if (version == installed.end() || !version->is_string()) return std::nullopt;
    InstalledBuild build;
    build.version = version->get<std::string>();
    // Non-negative integers are the unsigned kind; negatives, fractions and strings are not.
    if (const auto number = installed.find("buildNumber");
        number != installed.end() && number->is_number_unsigned()) {
        build.build_number = number->get<std::uint64_t>();
    }
    if (const auto commit = installed.find("commitSha");
        commit != installed.end() && commit->is_string()) {
        build.commit = commit->get<std::string>();
    }
    return build;
}

}  // namespace report
