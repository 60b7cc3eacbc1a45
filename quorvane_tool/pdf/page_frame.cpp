#include "quorvane_tool/pdf/page_frame.hpp"

#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "quorvane_tool/core/errors.hpp"
#include "quorvane_tool/pdf/number.hpp"

namespace quorvane::pdf {

Matrix _mat_mul(const Matrix& A, const Matrix& B) {
  Matrix C{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      C[3 * i + j] = A[3 * i + 0] * B[0 + j] + A[3 * i + 1] * B[3 + j] + A[3 * i + 2] * B[6 + j];
    }
  }
  return C;
}

PathPoint _apply_ctm(const Matrix& CTM, double x, double y) {
  return {CTM[0] * x + CTM[1] * y + CTM[2], CTM[3] * x + CTM[4] * y + CTM[5]};
}

std::optional<PageFrame> page_box(QPDFObjectHandle page, const std::string& key) {
  QPDFObjectHandle box = QPDFPageObjectHelper(page).getAttribute(key, false);
  if (box.isNull()) return std::nullopt;
  if (!box.isArray()) throw ValueError(key + " is not an array");
  int n = box.getArrayNItems();
  if (n == 0) return std::nullopt;
  if (n < 4) throw ValueError(key + " has " + std::to_string(n) + " entries, not 4");
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto number = pdf_number(box.getArrayItem(i));
    if (!number) throw ValueError(key + " entry " + std::to_string(i) + " is not a number");
    v[i] = *number;
  }
  return PageFrame{v[0], v[1], v[2], v[3]};
}

std::optional<PageFrame> page_frame(QPDFObjectHandle page) { return page_box(page, "/MediaBox"); }

}  // namespace quorvane::pdf
