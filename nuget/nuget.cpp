#include "nuget/nuget.h"

#include "internal/logging/logging.h"

namespace veskalpkg::nuget {

void checkNuGet() { logging::logger.Fatal("NuGet is not installed or not in PATH."); }
Status packNuspec(const std::string&, const std::string&) { return Error("not built yet"); }
Result<std::string> renamePackage(const std::string&, const std::string&, const std::string&) {
    return Error("not built yet");
}
Status signPackage(const std::string&, const std::string&) { return Error("not built yet"); }

}  // namespace veskalpkg::nuget
