#include "validation/check_capacity.h"

#include "platform/file_io.h"

#include <algorithm>

namespace vorsa {

namespace {

constexpr long kReservedFiles = 64;

}  // namespace

int checksInFlightAllowed() {
    return static_cast<int>(
        std::clamp<long>(raiseOpenFileLimit() - kReservedFiles, 1, kMaxChecksInFlight));
}

int fastChecksInFlight() {
    return std::min(checksInFlightAllowed(), kFastChecksCap);
}

}  // namespace vorsa
