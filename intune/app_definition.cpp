/*
 * Describes a wrapped package to Intune twice from one build plan: as lines to enter in its form
 * and as a JSON body for Microsoft Graph. Both draw on the same command builder and return code
 * table, so a change there reaches both. The install behavior, restart behavior and 32-bit choice
 * are spelled out separately in each output and have to be changed together. The JSON also embeds
 * the detection script, which must therefore be on disk before the definition is written.
 */
#include "intune/app_definition.h"

#include "intune/install_ps1.h"
#include "nuget/manifest.h"
#include "platform/fs.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/paths.h"

namespace veskalpkg::intune {

namespace {

// Intune runs its commands in a 32-bit process on 64-bit Windows; sysnative
// reaches the 64-bit PowerShell from there.
constexpr std::string_view kPowerShell =
    "%SystemRoot%\\sysnative\\WindowsPowerShell\\v1.0\\powershell.exe -NoProfile "
    "-ExecutionPolicy Bypass -File .\\";

std::string commandFor(std::string_view script) {
    return std::string(kPowerShell) + std::string(script);
}

// The codes Install.ps1 and Uninstall.ps1 end with, each once: as Microsoft
// Graph names their kind and as Intune's form shows it.
struct ReturnCode {
    int code;
    std::string_view type;
    // Differs from type only for the two restart codes: 3010 is softReboot to Graph but soft
    // reboot in the form.
    std::string_view shown;
};
// Row order is output order, in the text line as well as in the JSON array.
constexpr ReturnCode kReturnCodes[] = {
    {0, "success", "success"},
    {1707, "success", "success"},
    {3010, "softReboot", "soft reboot"},
    {1641, "hardReboot", "hard reboot"},
    {1618, "retry", "retry"},
};

// The app runs as SYSTEM; its restart behaviour follows the return codes, so
// that Intune restarts after 1641 and asks the user after 3010.
constexpr std::string_view kRunAs = "system";
constexpr std::string_view kRestartBehavior = "basedOnReturnCode";

}  // namespace

std::vector<std::string> intuneAppSettings(const project::BuildPlan& plan) {
    const project::ProductInfo& product = plan.description.Product;
    std::string codes;
    for (const ReturnCode& c : kReturnCodes) {
        // The separator goes before each entry but the first, so the text begins "0 success, 1707
        // success" and ends without a comma.
        codes += (codes.empty() ? "" : ", ") + std::to_string(c.code) + " " + std::string(c.shown);
    }
    const bool signedScripts = plan.signsScripts();
    const project::ChocolateyInfo& chocolatey = plan.description.Chocolatey;
    // The number and order of lines are fixed whatever the plan holds: an empty Source only
    // shortens its line, and an empty InstallScript puts the bootstrap URL in its place. A reader
    // can therefore pick a setting by index.
    return {
        "Intune app settings:",
        "  Name: " + product.Name,
        "  Publisher: " + product.Developer,
        "  Version: " + plan.version.normalForm(),
        "  Install command: " + commandFor(kInstallScriptName),
        "  Uninstall command: " + commandFor(kUninstallScriptName),
        "  Install behavior: System",
        "  Device restart behavior: Determine behavior based on return codes",
        "  Return codes: " + codes,
        "  Detection rule: custom script " + plan.paths.detection,
        "  Run script as 32-bit process on 64-bit clients: No",
        std::string("  Enforce script signature check and run script silently: ") +
            (signedScripts ? "Yes" : "No"),
        "  Requirements: architecture " + plan.intuneArchitectures + ", minimum Windows release " +
            plan.intuneMinimumWindows,
        "  App definition for Microsoft Graph: " + plan.paths.intuneApp,
        // What a device's network must let through.
        "  Package sources on the device: the app's content folder" +
            (chocolatey.Source.empty() ? std::string() : ", then " + chocolatey.Source),
        "  Chocolatey installer, on a device without Chocolatey: " +
            (chocolatey.InstallScript.empty() ? std::string(kChocolateyBootstrapUrl)
                                              : chocolatey.InstallScript),
    };
}

// Works in memory and touches no file. The script is encoded exactly as passed, byte order mark
// and line ends included, so the caller has to hand over the very bytes that devices are to run.
std::string appDefinitionJson(const project::BuildPlan& plan, std::string_view detectionScript) {
    const project::ProductInfo& product = plan.description.Product;
    JsonWriter json;
    json.beginObject()
        .key("@odata.type")
        .value("#microsoft.graph.win32LobApp")
        .key("displayName")
        .value(product.Name)
        .key("description")
        .value(nuget::nuspecMetadata(plan.description).Description)
        .key("publisher")
        .value(product.Developer)
        .key("isFeatured")
        .value(false)
        .key("fileName")
        .value(plan.paths.baseName + ".intunewin")
        .key("setupFilePath")
        .value(kInstallScriptName)
        .key("installCommandLine")
        .value(commandFor(kInstallScriptName))
        .key("uninstallCommandLine")
        .value(commandFor(kUninstallScriptName))
        .key("installExperience")
        .beginObject()
        .key("runAsAccount")
        .value(kRunAs)
        .key("deviceRestartBehavior")
        .value(kRestartBehavior)
        .endObject()
        .key("returnCodes")
        .beginArray();
    for (const ReturnCode& c : kReturnCodes) {
        json.beginObject()
            .key("returnCode")
            .value(std::int64_t{c.code})
            .key("type")
            .value(c.type)
            .endObject();
    }
    // The signature check follows the same condition as the Yes or No line of the settings. It has
    // to stay false for unsigned scripts, because Intune would otherwise refuse to run the
    // detection script.
    json.endArray()
        .key("rules")
        .beginArray()
        .beginObject()
        .key("@odata.type")
        .value("#microsoft.graph.win32LobAppPowerShellScriptRule")
        .key("ruleType")
        .value("detection")
        .key("enforceSignatureCheck")
        .value(plan.signsScripts())
        .key("runAs32Bit")
        .value(false)
        .key("scriptContent")
        .value(base64(detectionScript))
        .key("operationType")
        .value("notConfigured")
        .key("operator")
        .value("notConfigured")
        .endObject()
        .endArray()
        .key("applicableArchitectures")
        .value(plan.intuneArchitectures)
        .key("minimumSupportedWindowsRelease")
        .value(plan.intuneMinimumWindows)
        .key("msiInformation")
        .null()
        .endObject();
    return json.text();
}

// Call this only after the detection script has reached its final form. Reading it back from disk,
// instead of generating it again, makes the embedded copy match the file, including a signature
// added to it. If the read fails, the function returns before the definition is written.
Result<void> writeAppDefinition(const project::BuildPlan& plan) {
    std::string script;
    TRY_ASSIGN(
        script,
        platform::readFile(plan.paths.detection).wrapError("failed to read the detection script"));
    return platform::writeFile(plan.paths.intuneApp, appDefinitionJson(plan, script))
        .wrapError("failed to write the app definition");
}

}  // namespace veskalpkg::intune
