#include "project/build_plan.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>

#include "platform/fs.h"
#include "powershell/quote.h"
#include "project/layout.h"
#include "project/project_files.h"
#include "project/timestamp.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/unicode.h"

namespace veskalpkg::project {

namespace {

// The messages of the checks, each naming what it judged.
constexpr std::string_view kStructureFailure = "Error verifying project structure";
constexpr std::string_view kDescriptionFailure = "Error reading build-info.yaml";
constexpr std::string_view kPayloadFailure = "Error checking payload folder";
constexpr std::string_view kVersionFailure = "Error parsing version";
constexpr std::string_view kScriptsFailure = "Error including lifecycle scripts";

// How many installers an error names before it only counts them.
constexpr size_t kInstallersNamed = 5;

std::string withForwardSlashes(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Whether a name is as long as a hook's: only such a name can be one (the
// letters that lower-case differently, U+0130 and U+212A, are not in them).
bool mayBeHookName(std::string_view name) {
    return std::any_of(std::begin(kHookNames), std::end(kHookNames),
                       [&](std::string_view hook) { return hook.size() == name.size(); });
}

// Whether a lower-cased name is that of a hook (see kHookNames).
bool isHookName(std::string_view lowerName) {
    static constexpr std::string_view kLowerHookNames[] = {
        "chocolateyinstall.ps1", "chocolateybeforemodify.ps1", "chocolateyuninstall.ps1"};
    static_assert(std::size(kLowerHookNames) == std::size(kHookNames));
    return std::find(std::begin(kLowerHookNames), std::end(kLowerHookNames), lowerName) !=
           std::end(kLowerHookNames);
}

bool isInstallerName(std::string_view lowerName) {
    return endsWith(lowerName, ".exe") || endsWith(lowerName, ".msi");
}

// What the one walk of the payload learns besides its file list: whether it
// holds files, the installers among them and a file named like a hook.
struct PayloadFacts {
    bool hasFiles = false;
    std::string hookNamed;  // the first payload file named like a hook
    std::uint64_t installerCount = 0;
    std::vector<std::string> installersNamed;   // the first few, for messages
    std::optional<std::string> installerAsked;  // the one installer: names, when found
};

// The installer the project names, as the payload-relative path with forward
// slashes that the walk compares against, or empty.
std::string askedInstaller(const BuildInfo& bi) {
    std::string asked = withForwardSlashes(bi.Installer);
    while (startsWith(asked, "./")) asked.erase(0, 2);
    return foldCase(asked);
}

Result<void> checkInstallerChoice(const BuildInfo& bi, const PayloadFacts& facts) {
    if (!bi.Installer.empty()) {
        if (facts.installerAsked) return {};
        return Error("installer " + quote(bi.Installer) +
                     " is not an .exe or .msi in the payload: name one by its path inside "
                     "payload, such as setup.msi or sub/setup.exe");
    }
    if (facts.installerCount == 0) {
        return Error(
            "the payload holds files but no .exe or .msi installer, and no "
            "install_location is set: name the folder to copy the payload to in "
            "install_location, or add the installer");
    }
    if (facts.installerCount == 1) return {};
    std::string named;
    for (const std::string& name : facts.installersNamed) {
        named += (named.empty() ? "" : ", ") + quote(name);
    }
    if (facts.installerCount > facts.installersNamed.size()) {
        named +=
            " and " + std::to_string(facts.installerCount - facts.installersNamed.size()) + " more";
    }
    return Error("the payload holds " + std::to_string(facts.installerCount) + " installers (" +
                 named +
                 "): name the one to run with installer: in build-info.yaml, by its path inside "
                 "payload");
}

Result<void> checkPayloadFacts(const BuildInfo& bi, InstallMode mode, const PayloadFacts& facts) {
    if (!facts.hookNamed.empty()) {
        return Error("refusing the payload file " + quote(facts.hookNamed) +
                     ": Chocolatey runs a file of that name found anywhere in the package in "
                     "place of the package's own hook");
    }
    if (mode == InstallMode::installer) return checkInstallerChoice(bi, facts);
    if (!bi.Installer.empty()) {
        return Error("installer " + quote(bi.Installer) + " is set, but " +
                     (mode == InstallMode::copy
                          ? "install_location is too, so the payload is copied, not run: "
                            "leave out one of them"
                          : std::string("the payload holds no files to run")));
    }
    return {};
}

Result<void> checkScriptName(const std::string& name) {
    if (powershell::holdsLineBreak(name)) {
        return Error("refusing the script " + quote(name) +
                     ": its name holds a line break, which would end its comment line in the "
                     "hook and run the rest of the name as code");
    }
    // The package holds it under its own name, which becomes a file's name on
    // the managed machine.
    if (const auto problem = windowsNameProblem(name)) {
        return Error("refusing the script " + quote(name) + ": " + *problem);
    }
    // Windows PowerShell resolves the path of a script it is asked to run as a
    // wildcard pattern, where these characters match other names or none.
    if (name.find_first_of("[]*?`") != std::string::npos) {
        return Error("refusing the script " + quote(name) +
                     ": its name holds a wildcard character ([ ] * ? or `), so Windows "
                     "PowerShell cannot run it by its path");
    }
    return {};
}

// Whether the script's text is read differently by the two PowerShell editions:
// non-ASCII bytes with no byte-order mark. Reads only as far as it must.
Result<bool> readInAnsiCodePage(const std::string& path) {
    bool first = true;
    bool ansi = false;
    auto read = platform::readFileBlocks(path, [&](std::string_view block) {
        if (first) {
            first = false;
            // A UTF-16 mark (FF FE or FE FF) holds bytes above ASCII too.
            if (startsWith(block, kUtf8ByteOrderMark) || startsWith(block, "\xFF\xFE") ||
                startsWith(block, "\xFE\xFF")) {
                return false;
            }
        }
        ansi = !isAscii(block);
        return !ansi;
    });
    if (!read) return read.error();
    return ansi;
}

}  // namespace

std::string BuildPaths::inTools(std::string_view name) const { return joinPath({tools, name}); }

std::string BuildPaths::inScripts(std::string_view name) const { return joinPath({scripts, name}); }

std::string BuildPaths::payloadSource(std::string_view relative) const {
    if (relative.empty()) return payload;
    std::string path = payload;
    appendPathElement(path, relative);
    if (kNativePathStyle == PathStyle::windows) {
        std::replace(path.begin() + static_cast<std::ptrdiff_t>(payload.size()), path.end(), '/',
                     '\\');
    }
    return path;
}

Result<void> BuildPlan::forEachPackageFile(
    const std::function<Result<void>(const PackageFile&)>& visit) const {
    // One buffer for the listed paths serves every file.
    std::string listed;
    TRY(payloadFiles.forEach([&](const PayloadFile& file) {
        listed.assign(kPayloadDir);
        if (!file.relative.empty()) {
            listed += '/';
            listed.append(file.relative);
        }
        return visit({listed, file.isPlainFile, file.isLink, false, &paths, &areas, file.relative});
    }));
    for (const std::string& name : toolsFiles) {
        listed = joinPath({kToolsDir, name});
        TRY(visit({listed, true, false, true, &paths, &areas, name}));
    }
    return {};
}

std::vector<std::string> describePlan(const BuildPlan& plan) {
    std::vector<std::string> lines;
    switch (plan.mode) {
        case InstallMode::installer: {
            const Installer& installer = *plan.installer;
            std::string path = std::string(kPayloadDir) + "/" + installer.relative;
            std::replace(path.begin(), path.end(), '/', '\\');
            const std::string args = !installer.silentArgs.empty() ? installer.silentArgs
                                     : installer.isMsi             ? "/qn /norestart"
                                                                   : "/S";
            lines.push_back("Installer mode: " + path + ", run with " + args);
            break;
        }
        case InstallMode::copy: {
            const std::uint64_t count = plan.payloadFiles.size();
            lines.push_back("Copy mode: " + std::to_string(count) +
                            (count == 1 ? " file" : " files") + " to " + plan.copyTarget);
            break;
        }
        case InstallMode::scriptOnly: lines.emplace_back("Script-only"); break;
    }
    const auto names = [](const std::vector<std::string>& list) {
        std::string text;
        for (const std::string& name : list) text += (text.empty() ? "" : ", ") + name;
        return text;
    };
    if (!plan.scripts.preinstall.empty()) {
        lines.push_back("Pre-install scripts, before an upgrade or uninstall: " +
                        names(plan.scripts.preinstall));
    }
    if (!plan.scripts.postinstall.empty()) {
        lines.push_back("Post-install scripts: " + names(plan.scripts.postinstall));
    }
    const std::string action = asciiLower(plan.description.PostInstallAction);
    if (action == "logout" || action == "restart") lines.push_back("Then: " + action);
    const ScriptCertificate& scripts = plan.scriptSigning;
    const std::string scriptCertificate =
        !scripts.thumbprint.empty() ? "the certificate of thumbprint " + scripts.thumbprint
                                    : "the certificate " + scripts.subject;
    if (!plan.certificateFile.empty()) {
        lines.push_back("Signing: the scripts and the package with the certificate file " +
                        plan.certificateFile);
    } else if (!scripts.named()) {
        lines.emplace_back("Signing: none");
    } else if (!plan.packageCertificate.empty() && scripts.thumbprint.empty()) {
        lines.push_back("Signing: the scripts and the package with " + scriptCertificate);
    } else if (!plan.packageCertificate.empty()) {
        lines.push_back("Signing: the scripts with " + scriptCertificate +
                        ", the package with the certificate " + plan.packageCertificate);
    } else {
        lines.push_back("Signing: the scripts with " + scriptCertificate +
                        "; the package is not signed");
    }
    if (plan.signsScripts()) lines.push_back("Time stamps from: " + plan.timestampUrl);
    return lines;
}

std::string normalizeInstallLocation(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    if (!endsWith(out, "\\")) out += '\\';
    return out;
}

namespace {

// The checks of the project's files and the one walk each of payload and
// scripts; fills what the walks learn.
Result<void> walkProject(BuildPlan& plan, PayloadFacts& payload,
                         std::vector<std::string>& scriptNames, std::string_view askedPath) {
    const std::string& payloadRoot = plan.paths.payload;
    // Buffers reused for every entry: a payload may hold very many.
    std::string relative;
    std::string lower;
    ProjectFileVisitors visitors;
    visitors.payloadEntry = [&](const std::string& path, const platform::DirEntry& entry) {
        if (entry.isDirectory) return Result<void>();
        payload.hasFiles = true;
        if (!plan.payloadNamesHoldDollar &&
            path.find('$', payloadRoot.size()) != std::string::npos) {
            plan.payloadNamesHoldDollar = true;
        }
        relative.clear();
        if (path.size() > payloadRoot.size()) {
            relative.append(path, payloadRoot.size() + 1);
            if (kNativePathStyle == PathStyle::windows) {
                std::replace(relative.begin(), relative.end(), '\\', '/');
            }
        }
        // Only the names of hooks and installers matter here: the rest are not
        // lower-cased at all.
        const std::string_view name = entry.name;
        lowerForAsciiMatchInto(
            mayBeHookName(name) || name.size() < 4 ? name : name.substr(name.size() - 4), lower);
        if (payload.hookNamed.empty() && isHookName(lower)) payload.hookNamed = path;
        if (isInstallerName(lower)) {
            ++payload.installerCount;
            if (payload.installersNamed.size() < kInstallersNamed) {
                payload.installersNamed.push_back(std::string(kPayloadDir) + "/" + relative);
            }
            if (!askedPath.empty() && !payload.installerAsked && foldCase(relative) == askedPath) {
                payload.installerAsked = relative;
            }
        }
        return plan.payloadFiles.add({relative, entry.isPlainFile, entry.isLink});
    };
    bool scriptsIsLink = false;
    visitors.scriptsEntry = [&](const std::string&, const platform::DirEntry& entry) {
        if (entry.isPlainFile) scriptNames.push_back(entry.name);
    };
    if (const auto root = platform::entryAt(plan.paths.scripts); root && root->isLink) {
        scriptsIsLink = true;
    }
    TRY_ASSIGN(plan.areas, checkProjectFiles(plan.paths.projectDir, visitors));
    TRY(plan.payloadFiles.finish());
    // A scripts folder that is a link inside the project was judged as a link,
    // not entered: its scripts are those of the folder it names.
    if (scriptsIsLink) {
        auto entries = platform::listDirectory(plan.paths.scripts);
        if (!entries) return entries.error();
        for (const platform::DirEntry& entry : *entries) {
            if (entry.isPlainFile) scriptNames.push_back(entry.name);
        }
    }
    return {};
}

// Sorts the scripts of `names` into the two kinds; what is neither is not run.
void selectLifecycleScripts(BuildPlan& plan, const std::vector<std::string>& names) {
    for (const std::string& name : names) {  // byte-wise order, as listed
        const std::string lower = lowerForAsciiMatch(name);
        if (isPreinstallScriptName(lower)) {
            plan.scripts.preinstall.push_back(name);
        } else if (isPostinstallScriptName(lower)) {
            plan.scripts.postinstall.push_back(name);
        } else {
            plan.warnings.push_back("Warning: " + plan.paths.inScripts(name) +
                                    " is not run: only preinstall*.ps1 and postinstall*.ps1 are");
        }
    }
}

// Each script is packed into the package's tools folder under its own name and
// run from its hook by that name on a line under a comment naming it: a name
// holding a line break would end the comment and run the rest as code, one
// holding a wildcard character is not run by its path in Windows PowerShell,
// and two names that differ only in letter case would be one file on the
// managed machine. Every script must be readable.
Result<void> checkLifecycleScripts(BuildPlan& plan) {
    std::map<std::string, const std::string*> folded;
    for (const auto* list : {&plan.scripts.preinstall, &plan.scripts.postinstall}) {
        for (const std::string& name : *list) {
            TRY(checkScriptName(name));
            const auto [at, added] = folded.emplace(windowsNameKey(name), &name);
            if (!added) {
                return Error("refusing the scripts " + quote(*at->second) + " and " + quote(name) +
                             ": their names differ only in letter case, and the package holds "
                             "both in one folder, where Windows takes them for one file");
            }
        }
    }
    for (const auto* list : {&plan.scripts.preinstall, &plan.scripts.postinstall}) {
        for (const std::string& name : *list) {
            auto ansi = readInAnsiCodePage(plan.paths.inScripts(name));
            if (!ansi) return Error::wrap("failed to read " + name, ansi.error());
            // A script that is signed is first given the mark (signing refuses
            // text that is not UTF-8).
            if (*ansi && !plan.signsScripts()) {
                plan.warnings.push_back(
                    "Warning: " + name +
                    " holds non-ASCII text without a byte-order mark, so Windows PowerShell "
                    "reads it in the machine's ANSI code page: save it as UTF-8 with a "
                    "byte-order mark");
            }
        }
    }
    return {};
}

// tools is the build's own: it writes the hooks there and removes the folder
// when done. What stands there already must be what an earlier build wrote and
// left behind; anything else is the project's own and must not be lost.
Result<void> checkTools(const BuildPlan& plan) {
    const auto entry = platform::entryAt(plan.paths.tools);
    if (!entry) return {};  // absent
    const std::string why =
        ": the build writes its hooks into tools and removes the folder when "
        "done; move it out of the project folder";
    if (!entry->isDirectory) return Error("refusing " + quote(plan.paths.tools) + why);
    auto entries = platform::listDirectory(plan.paths.tools);
    if (!entries) return entries.error();
    for (const platform::DirEntry& e : *entries) {
        const bool ours =
            !e.isDirectory && std::find(plan.toolsFiles.begin(), plan.toolsFiles.end(), e.name) !=
                                  plan.toolsFiles.end();
        if (!ours) return Error("refusing " + quote(plan.paths.inTools(e.name)) + why);
    }
    return {};
}

// build is emptied once the checks pass; the emptying stays on the project's
// file system. A file system mounted inside it (a cache, a share) would lose its
// files and then fail every run, as its folder cannot be removed.
Result<void> checkBuildFolder(const BuildPlan& plan) {
    const auto entry = platform::entryAt(plan.paths.build);
    if (!entry || !entry->isDirectory) return {};  // absent, or replaced whole
    std::optional<std::string> mounted;
    TRY_ASSIGN(mounted, platform::findMountPointBelow(plan.paths.build));
    if (!mounted) return {};
    return Error("refusing " + quote(*mounted) +
                 ": another file system is mounted there, and the build empties build before "
                 "each run; unmount it or mount it outside build");
}

// A dependency whose range has no lower bound lets Chocolatey take any old
// version a source holds, which is rarely what the package needs.
void warnOfDependenciesWithoutMinimum(BuildPlan& plan) {
    for (const Dependency& dependency : plan.description.Product.Dependencies) {
        const auto range = parseVersionRange(dependency.Versions);
        if (!range || range->minimum) continue;  // the reader refused what is no range
        const std::string versions =
            range->any() ? "any version"
                         : std::string(range->includesMaximum ? "every version up to "
                                                              : "every version below ") +
                               range->maximum->normalForm();
        plan.warnings.push_back("Warning: the dependency " + quote(dependency.Id) + " takes " +
                                versions +
                                ": with no minimum, Chocolatey is content with whatever old "
                                "version a source holds; give the oldest version that serves as "
                                "the minimum, as in \"" +
                                dependency.Id + ": 1.2.0\" (1.2.0 or later)");
    }
}

}  // namespace

Result<BuildPlan> makeBuildPlan(const BuildRequest& request) {
    BuildPlan plan;
    plan.packer = request.packer;
    plan.wrapper = request.wrapper;
    plan.jobs = request.jobs;
    BuildPaths& paths = plan.paths;
    paths.projectDir = request.projectDir;
    paths.payload = joinPath({request.projectDir, kPayloadDir});
    paths.scripts = joinPath({request.projectDir, kScriptsDir});
    paths.buildInfo = joinPath({request.projectDir, kBuildInfoFile});
    paths.build = joinPath({request.projectDir, kBuildDir});
    paths.tools = joinPath({request.projectDir, kToolsDir});

    TRY(verifyProjectStructure(request.projectDir).wrapError(std::string(kStructureFailure)));
    TRY(checkBuildInfoFile(request.projectDir).wrapError(std::string(kStructureFailure)));

    // The description is read first: the walk compares the installer it names.
    auto description = readBuildInfo(request.projectDir);
    if (!description) return Error::wrap(std::string(kDescriptionFailure), description.error());
    plan.description = std::move(*description);
    const BuildInfo& bi = plan.description;

    PayloadFacts payload;
    std::vector<std::string> scriptNames;
    TRY(walkProject(plan, payload, scriptNames, askedInstaller(bi))
            .wrapError(std::string(kStructureFailure)));

    if (!payload.hasFiles) {
        plan.mode = InstallMode::scriptOnly;
    } else if (isBlank(bi.InstallLocation)) {
        plan.mode = InstallMode::installer;
    } else {
        plan.mode = InstallMode::copy;
        plan.copyTarget = normalizeInstallLocation(bi.InstallLocation);
    }
    TRY(checkPayloadFacts(bi, plan.mode, payload).wrapError(std::string(kPayloadFailure)));
    if (plan.mode == InstallMode::installer) {
        Installer installer;
        if (payload.installerAsked) {
            installer.relative = *payload.installerAsked;
        } else {
            // The one installer; its name is the first (and only) one kept.
            installer.relative = payload.installersNamed.front().substr(kPayloadDir.size() + 1);
        }
        installer.isMsi = endsWith(lowerForAsciiMatch(installer.relative), ".msi");
        installer.silentArgs = bi.SilentArgs;
        plan.installer = std::move(installer);
    }

    auto version = parseVersion(bi.Product.Version);
    if (!version) return Error::wrap(std::string(kVersionFailure), version.error());
    plan.version = std::move(*version);
    warnOfDependenciesWithoutMinimum(plan);

    plan.timestampUrl =
        bi.TimestampUrl.empty() ? std::string(kTimestampServerUrl) : bi.TimestampUrl;
    TRY(checkTimestampUrl(plan.timestampUrl).wrapError(std::string(kDescriptionFailure)));
    if (!request.certificateFile.empty()) {
        // The file on the command line is the agent's own choice: it wins over
        // what the project names for a Windows workstation's store.
        plan.certificateFile = request.certificateFile;
        if (scriptCertificate(bi).named()) {
            plan.warnings.push_back(
                "Warning: signing with the certificate file " + request.certificateFile +
                ": signing_certificate and signing_thumbprint of build-info.yaml are not used");
        }
    } else {
        plan.scriptSigning = scriptCertificate(bi);
        plan.packageCertificate = bi.SigningCertificate;
    }
    selectLifecycleScripts(plan, scriptNames);
    TRY(checkLifecycleScripts(plan).wrapError(std::string(kScriptsFailure)));

    // A package that copies nothing, runs nothing and does nothing afterwards
    // would install as done on every machine and change nothing.
    if (plan.mode == InstallMode::scriptOnly && plan.scripts.preinstall.empty() &&
        plan.scripts.postinstall.empty() &&
        (bi.PostInstallAction.empty() || asciiLower(bi.PostInstallAction) == "none")) {
        return Error::wrap(std::string(kPayloadFailure),
                           Error("nothing to package: payload holds no files, scripts no "
                                 "preinstall*.ps1 or postinstall*.ps1, and postinstall_action is "
                                 "none: put the installer or the files to deploy into payload"));
    }

    plan.toolsFiles.emplace_back(kInstallHook);
    if (!plan.scripts.preinstall.empty()) plan.toolsFiles.emplace_back(kBeforeModifyHook);
    // Only a copy leaves files the package must remove; an installer's product
    // is removed by Chocolatey's own uninstall of it.
    if (plan.mode == InstallMode::copy) plan.toolsFiles.emplace_back(kUninstallHook);
    for (const auto* list : {&plan.scripts.preinstall, &plan.scripts.postinstall}) {
        plan.toolsFiles.insert(plan.toolsFiles.end(), list->begin(), list->end());
    }
    TRY(checkTools(plan).wrapError(std::string(kStructureFailure)));
    TRY(checkBuildFolder(plan).wrapError(std::string(kStructureFailure)));

    const ProductInfo& product = bi.Product;
    paths.manifest = joinPath({request.projectDir, product.Name + ".nuspec"});
    paths.baseName = product.Name + "-" + plan.version.normalForm();
    paths.package = joinPath({paths.build, paths.baseName + ".nupkg"});
    paths.intunewin = joinPath({paths.build, paths.baseName + ".intunewin"});
    paths.detection = joinPath({paths.build, paths.baseName + ".detect.ps1"});
    paths.intuneApp = joinPath({paths.build, paths.baseName + ".intune.json"});
    if (!bi.Intune.Architectures.empty()) plan.intuneArchitectures = bi.Intune.Architectures;
    if (!bi.Intune.MinimumWindows.empty()) plan.intuneMinimumWindows = bi.Intune.MinimumWindows;

    return plan;
}

}  // namespace veskalpkg::project
