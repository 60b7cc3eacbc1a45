#include "integer_scale.hpp"

#include <charconv>
#include <string>

namespace nfp {

namespace {

// Shortest round-trip text, free of the locale.
std::string text(double v) {
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

}  // namespace

void IntegerScale::overflow(double v) const {
    throw ScaleOverflow("the coordinate " + text(v) + " times the integer scale " + text(factor_) +
                        " leaves the integer range");
}

}  // namespace nfp
