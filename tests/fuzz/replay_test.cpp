// Every fuzz target over every file of its corpus: the seeds and each input
// that ever made a parser fail. A target may reject an input with an error of
// its own; a crash, an abort or an escaping exception fails the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.hpp"

namespace quorvane::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> corpus_of(const std::string& target) {
  std::vector<fs::path> files;
  const fs::path dir = fs::path(QV_FUZZ_CORPUS) / target;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class Replay : public ::testing::TestWithParam<std::string> {};

TEST_P(Replay, EveryCorpusInputIsHandled) {
  const auto it = targets().find(GetParam());
  ASSERT_NE(it, targets().end());
  const std::vector<fs::path> files = corpus_of(GetParam());
  EXPECT_FALSE(files.empty()) << "no corpus for " << GetParam();
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NO_THROW(it->second(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& [name, fn] : targets()) names.push_back(name);
  return names;
}

// The targets' scratch folders of this process go with it.
class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override {
    const std::string suffix = "_" + std::to_string(::getpid());
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("qv_fuzz_") && name.ends_with(suffix)) fs::remove_all(e.path(), ec);
    }
  }
};
[[maybe_unused]] ::testing::Environment* const kCleanup = ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace quorvane::fuzz
