/*
 * Checks how a call, given as a JSON list and a JSON object, is bound to the parameter names of a
 * Signature. The result is one object: positional values first, then keyword values in the order
 * given, with unfilled parameters left out. A call that does not fit throws TypeError in Python's
 * wording, unless collecting entries take up the surplus.
 */
#include "quorvane_tool/core/call_binding.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quorvane_tool/core/errors.hpp"

namespace quorvane {
namespace {

const Signature& sig() {
  // The last argument counts the required names from the front: hotfolder and ratio must be given,
  // layer and workers may be missing.
  static const Signature s("run", {"hotfolder", "ratio", "layer", "workers"}, 2);
  return s;
}

TEST(BindCall, PositionalThenKeywordValuesByName) {
  EXPECT_EQ(bind_call(sig(), Json::array({"/hf", 0.5}), Json::object()),
            (Json{{"hotfolder", "/hf"}, {"ratio", 0.5}}));
  EXPECT_EQ(bind_call(sig(), Json::array({"/hf"}), Json{{"workers", 3}, {"ratio", 1}}),
            (Json{{"hotfolder", "/hf"}, {"workers", 3}, {"ratio", 1}}));  // in the order given
  // A null that is given still counts as a value: it satisfies the required ratio and stays in the
  // result.
  EXPECT_EQ(bind_call(sig(), Call{Json::array(), Json{{"hotfolder", "/a"}, {"ratio", nullptr}}}),
            (Json{{"hotfolder", "/a"}, {"ratio", nullptr}}));
  EXPECT_EQ(bind_call(Signature("f", {}, 0), nullptr, nullptr), Json::object());
}

TEST(BindCall, WrongCallsSayWhatIsWrong) {
  struct Case {
    Json args;
    Json kwargs;
    std::string message;
  };
  const Case cases[] = {
      {Json::array({1, 2, 3, 4, 5}), Json::object(), "run() takes from 2 to 4 positional arguments but 5 were given"},
      {Json::array({1}), Json{{"folder", 1}}, "run() got an unexpected keyword argument 'folder'"},
      {Json::array({1, 2}), Json{{"ratio", 1}}, "run() got multiple values for argument 'ratio'"},
      {Json::array({1}), Json::object(), "run() missing 1 required positional argument: 'ratio'"},
      {Json::array(), Json{{"layer", 1}}, "run() missing 2 required positional arguments: 'hotfolder' and 'ratio'"},
      // The count comes first, then the keywords, then what is missing.
      {Json::array({1, 2, 3, 4, 5}), Json{{"x", 1}}, "run() takes from 2 to 4 positional arguments but 5 were given"},
      {Json::array(), Json{{"x", 1}}, "run() got an unexpected keyword argument 'x'"},
      {Json::object(), Json::object(), "run() positional arguments must be a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      bind_call(sig(), c.args, c.kwargs);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  try {
    // From three names on, the list takes commas and a final "and"; the two-name case above has no
    // comma.
    bind_call(Signature("g", {"a", "b", "c"}, 3), Json::array(), Json::object());
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "g() missing 3 required positional arguments: 'a', 'b', and 'c'");
  }
  try {
    // With no optional parameter the message gives one count instead of a range, and "argument"
    // turns singular for 1.
    bind_call(Signature("h", {"a"}, 1), Json::array({1, 2}), Json::object());
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "h() takes 1 positional argument but 2 were given");
  }
}

TEST(BindCall, CollectingEntriesTakeEveryFurtherValue) {
  Signature s("process_folder", {"base"}, 0);
  s.collecting("args", "kwargs");
  EXPECT_EQ(bind_call(s, Json::array({"/in", 2, 3}), Json{{"work_path", "/w"}}),
            (Json{{"base", "/in"}, {"args", {2, 3}}, {"kwargs", {{"work_path", "/w"}}}}));
  // base is not required here and is left out, but both collecting entries appear even when
  // nothing was collected.
  EXPECT_EQ(bind_call(s, nullptr, nullptr), (Json{{"args", Json::array()}, {"kwargs", Json::object()}}));
  try {
    // base is already filled by position, so the keyword is a clash and must not slip into kwargs.
    bind_call(s, Json::array({1}), Json{{"base", 2}});
    ADD_FAILURE();
  } catch (const TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "process_folder() got multiple values for argument 'base'");
  }
}

}  // namespace
}  // namespace quorvane
