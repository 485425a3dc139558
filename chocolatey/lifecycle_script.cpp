#include "chocolatey/lifecycle_script.h"

#include "platform/fs.h"
#include "powershell/quote.h"
#include "project/layout.h"

namespace veskalpkg::chocolatey {

Result<void> packLifecycleScripts(const project::BuildPlan& plan) {
    for (const auto* list : {&plan.scripts.preinstall, &plan.scripts.postinstall}) {
        for (const std::string& name : *list) {
            // Scripts are plain files by the check: one swapped for a link since
            // is refused, not copied through it.
            TRY(platform::copyFile(plan.paths.inScripts(name), plan.paths.inTools(name), nullptr,
                                   platform::AtLink::refuse)
                    .wrapError("failed to copy " + name + " into " +
                               std::string(project::kToolsDir)));
        }
    }
    return {};
}

std::string scriptCall(std::string_view kind, std::string_view function, std::string_view name) {
    std::string out = "\n# ";
    out.append(kind);
    out += " script: ";
    out.append(name);
    out += '\n';
    out.append(function);
    out += ' ';
    out += powershell::singleQuoted(name);
    out += '\n';
    return out;
}

}  // namespace veskalpkg::chocolatey
