#include "project/buildinfo.h"

namespace veskalpkg::project {

Result<BuildInfo> parseBuildInfo(std::string_view) { return Error("error parsing YAML: not built yet"); }
Result<BuildInfo> readBuildInfo(const std::string&) { return Error("not built yet"); }
Result<std::string> parseVersion(std::string_view v) { return std::string(v); }
bool isInstallerPackage(const BuildInfo& bi, bool hasPayload) { return hasPayload && bi.InstallLocation.empty(); }

}  // namespace veskalpkg::project
