#pragma once

// The run's signing fixture (tests/signing/make-fixture.sh), which CTest makes
// before the tests in the build tree (or wherever VESKALPKG_SIGNING_FIXTURE
// names) and removes after them. A run without it (the test binary started by
// hand, or as another user by dev/test.sh) skips the tests that need it,
// saying so.

#include <optional>
#include <string>

#include "platform/env.h"
#include "tests/testutil.h"

namespace veskalpkg::testing {

class SigningFixture {
  public:
    static constexpr const char* kMissing =
        "no signing fixture: CTest makes it (tests/signing/make-fixture.sh) for its run";

    static std::optional<SigningFixture> find() {
        std::string dir = platform::getEnv("VESKALPKG_SIGNING_FIXTURE").value_or("");
#ifdef VESKALPKG_SIGNING_FIXTURE
        if (dir.empty()) dir = VESKALPKG_SIGNING_FIXTURE;
#endif
        if (dir.empty() || !fileExists(dir + "/tsa.url")) return std::nullopt;
        return SigningFixture(dir);
    }

    std::string file(const std::string& name) const { return dir_ + "/" + name; }
    std::string sample(const std::string& name) const { return dir_ + "/samples/" + name; }
    std::string password() const { return readFile(file("password")); }
    std::string timestampUrl() const {
        std::string url = readFile(file("tsa.url"));
        while (!url.empty() && (url.back() == '\n' || url.back() == '\r')) url.pop_back();
        return url;
    }
    // The SDK copy whose NuGet trusts the test root.
    std::string dotnetDir() const { return file("dotnet"); }

  private:
    explicit SigningFixture(std::string dir) : dir_(std::move(dir)) {}
    std::string dir_;
};

}  // namespace veskalpkg::testing
