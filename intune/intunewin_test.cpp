#include "intune/intunewin.h"

#include <gtest/gtest.h>

namespace veskalpkg::intune {
namespace {

}  // namespace
}  // namespace veskalpkg::intune
