#include "project/scaffold.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "project/buildinfo.h"
#include "project/version.h"
#include "tests/testutil.h"
#include "util/text.h"

namespace veskalpkg::project {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const std::string kStarter =
    "\n"
    "product:\n"
    "  name: NuPkgProjectName\n"
    "  version: 1.0.0\n"
    "  developer: ACME Corp\n"
    "  identifier: com.company.projectname\n"
    "postinstall_action: none\n"
    "signing_certificate: \n"
    "install_location: \n";

TEST(CreateNewProject, WritesTheStarterProject) {
    TempDir dir;
    const std::string project = dir / "new/nested/proj";
    const Result<void> created = createNewProject(project);
    ASSERT_TRUE(created.ok()) << created.error().message();

    const std::string text = readFile(dir / "new/nested/proj/build-info.yaml");
    EXPECT_EQ(text.size(), 179u);
    EXPECT_EQ(text, kStarter);
    const auto entries = platform::listDirectory(project);
    ASSERT_TRUE(entries.ok()) << entries.error().message();
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "build-info.yaml");
    EXPECT_EQ((*entries)[1].name, "payload");
    EXPECT_TRUE((*entries)[1].isDirectory);
    EXPECT_EQ((*entries)[2].name, "scripts");
    EXPECT_TRUE((*entries)[2].isDirectory);

    // The starter text reads back as the placeholders it shows.
    const auto bi = parseBuildInfo(text);
    ASSERT_TRUE(bi.ok()) << bi.error().message();
    EXPECT_EQ(bi->Product.Name, "NuPkgProjectName");
    EXPECT_EQ(bi->Product.Version, "1.0.0");
    EXPECT_EQ(bi->Product.Developer, "ACME Corp");
    EXPECT_EQ(bi->Product.Identifier, "com.company.projectname");
    EXPECT_EQ(bi->Product.Description, "");
    EXPECT_EQ(bi->PostInstallAction, "none");
    EXPECT_EQ(bi->SigningCertificate, "");
    EXPECT_EQ(bi->SigningThumbprint, "");
    EXPECT_EQ(bi->InstallLocation, "");
    EXPECT_TRUE(parseVersion(bi->Product.Version).ok());
}

// An existing description is the user's work: -create adds what is missing and
// refuses to write over it.
TEST(CreateNewProject, NeverWritesOverADescription) {
    TempDir dir;
    const std::string project = dir / "proj";
    writeFile(dir / "proj/build-info.yaml", "product:\n  name: Mine\n");
    writeFile(dir / "proj/notes.txt", "notes");

    const Result<void> created = createNewProject(project);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(),
              quote(dir / "proj/build-info.yaml") +
                  " already exists and is left as it is: edit it, or create the new project in "
                  "another folder");
    EXPECT_EQ(readFile(dir / "proj/build-info.yaml"), "product:\n  name: Mine\n");
    EXPECT_EQ(readFile(dir / "proj/notes.txt"), "notes");
    EXPECT_TRUE(fileExists(dir / "proj/payload"));
    EXPECT_TRUE(fileExists(dir / "proj/scripts"));
}

TEST(CreateNewProject, ReportsWhatItCouldNotCreate) {
    TempDir dir;
    writeFile(dir / "file", "x");
    const auto failure = [](const std::string& path) {
        const Result<void> r = createNewProject(path);
        return r ? std::string("no error") : r.error().message();
    };

    // The project path is a file, or lies below one.
    EXPECT_TRUE(startsWith(failure(dir / "file"), "failed to create project directory: "))
        << failure(dir / "file");
    EXPECT_TRUE(startsWith(failure(dir / "file/proj"), "failed to create project directory: "))
        << failure(dir / "file/proj");

    writeFile(dir / "p1/payload", "a file where the directory belongs");
    EXPECT_TRUE(startsWith(failure(dir / "p1"), "failed to create payload directory: "))
        << failure(dir / "p1");
    writeFile(dir / "p2/scripts", "a file where the directory belongs");
    EXPECT_TRUE(startsWith(failure(dir / "p2"), "failed to create scripts directory: "))
        << failure(dir / "p2");

    testing::makeDirs(dir / "p3/build-info.yaml");  // a folder, which is not written over either
    EXPECT_TRUE(
        startsWith(failure(dir / "p3"), quote(dir / "p3/build-info.yaml") + " already exists"))
        << failure(dir / "p3");
    EXPECT_TRUE(fileExists(dir / "p3/payload"));
}

}  // namespace
}  // namespace veskalpkg::project
