#pragma once
// The product of a project that states everything a package's manifest can
// say: a pre-release version, every metadata key with markup characters where
// they may stand, and dependencies of each kind of range. Its manifests are
// kept whole under tests/golden (metadata-manifest.xml for the NuGet client,
// metadata-package.* for the built-in writer's package).

#include <string_view>

namespace veskalpkg::testing {

inline constexpr std::string_view kEveryMetadataKey =
    "product:\n"
    "  name: Tool\n"
    "  version: 02.0-beta.1\n"
    "  developer: Acme & Co\n"
    "  identifier: Acme.Tool\n"
    "  description: Installs <Tool>\n"
    "  title: Acme \"Tool\"\n"
    "  summary: The tool, packaged\n"
    "  tags: [acme, admin, tools]\n"
    "  release_notes: |\n"
    "    Fixed:\n"
    "    - the crash on start & exit\n"
    "  project_url: https://acme.example/tool\n"
    "  license_url: https://acme.example/licence?v=2&lang=en\n"
    "  require_license_acceptance: true\n"
    "  icon_url: https://acme.example/icon.png\n"
    "  package_source_url: https://git.acme.example/packages/tool\n"
    "  docs_url: https://acme.example/docs\n"
    "  bug_tracker_url: https://acme.example/issues\n"
    "  copyright: (c) 2024 Acme\n"
    "  dependencies:\n"
    "    vcredist140: 14.30\n"
    "    Acme.Runtime: '[1.0,2.0)'\n"
    "    Acme.Fonts:\n"
    "install_location: C:\\Apps\n";

}  // namespace veskalpkg::testing
