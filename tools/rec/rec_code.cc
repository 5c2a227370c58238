/*
 * Turns a camera and picture number into black and white cells along the bottom of a picture, and
 * back. Painting runs from DataBits, which packs the numbers with their CRC and applies the
 * whitening, through CodeCellColours to PaintFrameCode. Reading averages pixels at the places
 * MakeCodeSampler worked out beforehand, then DecodeCodeCells turns the levels into bits and
 * undoes the whitening. Both directions share CodeCellAt, CellOfBit, CodeCheck and kWhitening, so
 * changing one of these can make pictures painted earlier unreadable.
 */
#include "rec_code.h"

#include <algorithm>
#include <cstring>

namespace norv {

namespace {

// XORed into the 52 data bits.
constexpr uint64_t kWhitening = 0x9C3A5E1B2D47FULL;
constexpr int kCheckBits = 16;

// Reference cells, numbered row by row.
constexpr int kTopWhite = 0;
constexpr int kTopBlack = kCodeColumns - 1;
constexpr int kBottomBlack = kCodeColumns;
constexpr int kBottomWhite = kCodeCells - 1;

// The smallest distance between the references' black and white levels
// (of 255) that counts as a code; painted, they lie 219 apart.
constexpr int kMinContrast = 48;

// The cell, numbered row by row, that carries data bit `bit`.
int CellOfBit(int bit) {
  // Leaves out the reference cell at each end of a row: bit 30 falls in the lower row at column 1
  // + 4, which is cell 33.
  const int perRow = kCodeColumns - 2;
  return (bit / perRow) * kCodeColumns + 1 + bit % perRow;
}

// Takes the bytes most significant bit first. Shifts spell out the byte order, so the result does
// not depend on the machine's own.
uint16_t CodeCheck(uint32_t camera, uint32_t picture) {
  const uint8_t bytes[5] = {
      static_cast<uint8_t>(camera), static_cast<uint8_t>(picture >> 24),
      static_cast<uint8_t>(picture >> 16), static_cast<uint8_t>(picture >> 8),
      static_cast<uint8_t>(picture)};
  uint16_t crc = 0xFFFF;
  for (uint8_t b : bytes) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021
                                                 : crc << 1);
    }
  }
  return crc;
}

// The picture number is masked when stored, but CodeCheck takes it whole, so a number above
// kCodeMaxPicture reads back as kCodeBadCheck, not as another picture.
uint64_t DataBits(const FrameCode& code) {
  const uint64_t bits = static_cast<uint64_t>(code.camera & 0xFF) |
                        static_cast<uint64_t>(code.picture & kCodeMaxPicture)
                            << 8 |
                        static_cast<uint64_t>(CodeCheck(code.camera,
                                                        code.picture))
                            << 36;
  return bits ^ kWhitening;
}

// Row boundary k (0..2) of the strip: 0 its top, 2 the picture's bottom.
int RowEdge(int height, int k) {
  // Counting up from the bottom makes the strip end exactly at the last line: a height of 1080
  // gives the edges 945, 1013 and 1080, rows of 68 and 67 lines.
  return height - ((kCodeRows - k) * height) / kCodeRowsPerHeight;
}

int SampleAt(const CodePlane& p, int x, int y) {
  const uint8_t* at = p.data + y * p.stride + x * p.step;
  if (!p.wide) return *at;
  uint16_t word = 0;
  // Copied out because the address need not be aligned for a 16-bit read.
  std::memcpy(&word, at, sizeof(word));
  // Brings other depths to the 0..255 scale: 940 in 10 bits becomes 235.
  const int value = (word >> p.shift) & ((1 << p.depth) - 1);
  return p.depth > 8 ? value >> (p.depth - 8) : value << (8 - p.depth);
}

}  // namespace

bool CodeFits(int width, int height) {
  return width >= kCodeMinWidth && height >= kCodeMinHeight;
}

// Neighbours compute their shared edge alike, so cells neither overlap nor leave gaps though their
// widths differ: at width 100 the first is 3 pixels wide, the second 4.
CodeCell CodeCellAt(int width, int height, int row, int column) {
  CodeCell c;
  c.x0 = column * width / kCodeColumns;
  c.x1 = (column + 1) * width / kCodeColumns;
  c.y0 = RowEdge(height, row);
  c.y1 = RowEdge(height, row + 1);
  return c;
}

void MakeCodeSampler(int width, int height, CodeSampler* sampler) {
  sampler->width = width;
  sampler->height = height;
  for (int i = 0; i < kCodeCells; ++i) {
    const CodeCell c =
        CodeCellAt(width, height, i / kCodeColumns, i % kCodeColumns);
    const int w = c.x1 - c.x0;
    const int h = c.y1 - c.y0;
    // The middle quarter of the cell, away from edges that scaling and
    // compression blur.
    const int xs[2] = {c.x0 + 3 * w / 8, c.x0 + std::max(5 * w / 8, 3 * w / 8 + 1)};
    // The second place is at least one pixel past the first: in a cell 3 pixels high both eighths
    // round to 1, so 2 is taken instead.
    const int ys[2] = {c.y0 + 3 * h / 8, c.y0 + std::max(5 * h / 8, 3 * h / 8 + 1)};
    for (int s = 0; s < kCodeSamples; ++s) {
      sampler->at[i][s][0] = static_cast<int16_t>(std::min(xs[s % 2], c.x1 - 1));
      sampler->at[i][s][1] = static_cast<int16_t>(std::min(ys[s / 2], c.y1 - 1));
    }
  }
}

CodeReadResult DecodeCodeCells(const int levels[kCodeCells], FrameCode* code) {
  const int minWhite = std::min(levels[kTopWhite], levels[kBottomWhite]);
  const int maxBlack = std::max(levels[kTopBlack], levels[kBottomBlack]);
  // Compares the darker white with the lighter black, so a single bad reference is enough to
  // refuse the code.
  if (minWhite - maxBlack < kMinContrast) return kCodeNoContrast;
  const int white = levels[kTopWhite] + levels[kBottomWhite];
  const int black = levels[kTopBlack] + levels[kBottomBlack];
  // In doubled levels: the middle, and the band around it (a third of the
  // range) where a cell is neither black nor white.
  const int middle = (white + black) / 2;
  // With the painted levels 235 and 16 the middle is 251 and the band 73: a cell reads as 1 from
  // 163 up, as 0 up to 88, and is ambiguous between.
  const int band = (white - black) / 6;
  uint64_t bits = 0;
  for (int b = 0; b < kCodeDataCells; ++b) {
    const int level = 2 * levels[CellOfBit(b)];
    if (level > middle + band) {
      bits |= uint64_t{1} << b;
    } else if (level >= middle - band) {
      return kCodeAmbiguous;
    }
  }
  bits ^= kWhitening;
  FrameCode read;
  read.camera = static_cast<uint32_t>(bits & 0xFF);
  read.picture = static_cast<uint32_t>(bits >> 8) & kCodeMaxPicture;
  const uint32_t check = static_cast<uint32_t>(bits >> 36) & 0xFFFF;
  // The caller's *code is written only once this check passes; on a failure it keeps what it held.
  if (check != CodeCheck(read.camera, read.picture)) return kCodeBadCheck;
  *code = read;
  return kCodeRead;
}

CodeReadResult ReadFrameCode(const CodePlane& plane, const CodeSampler& sampler,
                             FrameCode* code) {
  if (!CodeFits(plane.width, plane.height)) return kCodeTooSmall;
  int levels[kCodeCells];
  for (int i = 0; i < kCodeCells; ++i) {
    int sum = 0;
    for (int s = 0; s < kCodeSamples; ++s) {
      sum += SampleAt(plane, sampler.at[i][s][0], sampler.at[i][s][1]);
    }
    levels[i] = sum / kCodeSamples;
  }
  return DecodeCodeCells(levels, code);
}

void CodeCellColours(const FrameCode& code, bool white[kCodeCells]) {
  static_assert(kCodeDataCells == 36 + kCheckBits, "52 data bits");
  const uint64_t bits = DataBits(code);
  // The black references get their colour here and keep it, as CellOfBit never yields a reference
  // cell.
  for (int i = 0; i < kCodeCells; ++i) white[i] = false;
  white[kTopWhite] = white[kBottomWhite] = true;
  for (int b = 0; b < kCodeDataCells; ++b) {
    white[CellOfBit(b)] = ((bits >> b) & 1) != 0;
  }
}

void PaintFrameCode(const FrameCode& code, int width, int height,
                    uint8_t* luma, ptrdiff_t lumaStride, uint8_t* cb,
                    uint8_t* cr, ptrdiff_t chromaStride, int chromaShiftX,
                    int chromaShiftY) {
  bool white[kCodeCells];
  CodeCellColours(code, white);
  for (int i = 0; i < kCodeCells; ++i) {
    const CodeCell c =
        CodeCellAt(width, height, i / kCodeColumns, i % kCodeColumns);
    const uint8_t level = white[i] ? kCodeWhite : kCodeBlack;
    for (int y = c.y0; y < c.y1; ++y) {
      std::memset(luma + y * lumaStride + c.x0, level,
                  static_cast<size_t>(c.x1 - c.x0));
    }
  }
  if (cb == nullptr || cr == nullptr) return;
  // The top rounds down and the bottom up, so that chroma samples only partly under the strip turn
  // neutral too: at height 1080 with a shift of 1, rows 472 to 539.
  const int top = RowEdge(height, 0) >> chromaShiftY;
  const int bottom = (height + (1 << chromaShiftY) - 1) >> chromaShiftY;
  const int chromaWidth = (width + (1 << chromaShiftX) - 1) >> chromaShiftX;
  for (int y = top; y < bottom; ++y) {
    std::memset(cb + y * chromaStride, kCodeNeutral,
                static_cast<size_t>(chromaWidth));
    std::memset(cr + y * chromaStride, kCodeNeutral,
                static_cast<size_t>(chromaWidth));
  }
}

}  // namespace norv
