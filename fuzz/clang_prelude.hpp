// Included first in every C++ file of the fuzz build (clang). clang decides
// the constexpr-ness of a defaulted virtual destructor at once, and so
// instantiates std::vector's C++20 constexpr destructor for QPDF's JSON
// header while its element type is still incomplete; GCC waits. Here
// std::vector and the algorithms it is built on are read with their members
// not constexpr (pair and the allocator stay constexpr, so std::string stays
// a literal type); no code of ours evaluates them at compile time.
#pragma once
#include <utility>
#include <bits/allocator.h>
#undef _GLIBCXX20_CONSTEXPR
#define _GLIBCXX20_CONSTEXPR
#include <bits/stl_algobase.h>
#include <algorithm>
#include <vector>
#undef _GLIBCXX20_CONSTEXPR
#define _GLIBCXX20_CONSTEXPR constexpr
