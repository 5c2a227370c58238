// The frame code: a strip of large black and white cells along the bottom
// edge of a picture that carries the camera number, the picture's number in
// its recording and a check value, painted into the luma plane before
// encoding and read back from any decoded copy of the picture.
//
// Layout.  Two rows of 28 cells fill the bottom eighth of the picture, each
// row a sixteenth of the picture's height, each cell a 28th of its width, so
// the code scales with the picture and a picture resized by any factor reads
// back the same.  The two outer cells of each row are references: top row
// white left, black right; bottom row black left, white right.  The other 52
// cells carry one bit each (white 1, black 0):
//
//   bits  0..7   camera number (0..255)
//   bits  8..35  picture number (0..2^28 - 1)
//   bits 36..51  CRC-16 (polynomial 0x1021, initial value 0xFFFF) of the
//                five bytes camera, picture >> 24, >> 16, >> 8, picture
//
// XORed with a fixed pattern so that no code is a plain black or white bar.
// Cell c of the data (0..51) is cell 1 + c % 26 of row c / 26.
//
// Reading.  Four pixels in the middle quarter of each cell are averaged.
// The references set the black and white levels; a code reads only when
// both white references lie clearly above both black ones, every data cell
// lies clearly on one side of the middle (outside the middle third of the
// range between the levels), and the check value agrees.  Anything else is
// unreadable: nothing is guessed.  Pure functions, no I/O; any thread.
#ifndef QUORVANE_TOOLS_REC_REC_CODE_H_
#define QUORVANE_TOOLS_REC_REC_CODE_H_

#include <cstddef>
#include <cstdint>

namespace norv {

constexpr int kCodeColumns = 28;
constexpr int kCodeRows = 2;
constexpr int kCodeRowsPerHeight = 16;  // one row is this part of the height
constexpr int kCodeCells = kCodeColumns * kCodeRows;
constexpr int kCodeDataCells = kCodeCells - 4;
constexpr int kCodeSamples = 4;  // pixels read per cell
constexpr uint32_t kCodeMaxCamera = 255;
constexpr uint32_t kCodeMaxPicture = (1u << 28) - 1;
// The smallest picture a code fits: cells of at least 2x2 pixels.
constexpr int kCodeMinWidth = 2 * kCodeColumns;
constexpr int kCodeMinHeight = 2 * kCodeRowsPerHeight;

// Levels the code is painted with (video range luma), and neutral chroma.
constexpr uint8_t kCodeBlack = 16;
constexpr uint8_t kCodeWhite = 235;
constexpr uint8_t kCodeNeutral = 128;

struct FrameCode {
  uint32_t camera = 0;   // at most kCodeMaxCamera
  uint32_t picture = 0;  // at most kCodeMaxPicture
};

bool CodeFits(int width, int height);

// The pixel rectangle [x0, x1) x [y0, y1) of cell `column` of `row` (0 the
// upper one) in a width x height picture.
struct CodeCell {
  int x0, y0, x1, y1;
};
CodeCell CodeCellAt(int width, int height, int row, int column);

// One 8-bit plane of a picture, as many layouts hold it: sample (x, y) is
// the byte, or with `wide` the native 16-bit word shifted right by `shift`,
// at data + y * stride + x * step, of `depth` significant bits.
struct CodePlane {
  const uint8_t* data = nullptr;
  ptrdiff_t stride = 0;
  int step = 1;
  bool wide = false;
  int shift = 0;
  int depth = 8;
  int width = 0;
  int height = 0;
};

// Where the samples of each cell lie in a picture of one size; made once
// per size and reused for every picture of it.  Precondition: CodeFits.
struct CodeSampler {
  int width = 0;
  int height = 0;
  // Offsets of the samples in pixels: x and y of sample s of cell i at
  // [i][s][0] and [i][s][1].  Cells are numbered row by row.
  int16_t at[kCodeCells][kCodeSamples][2];
};
void MakeCodeSampler(int width, int height, CodeSampler* sampler);

// Outcome of reading a code.
enum CodeReadResult {
  kCodeRead = 0,
  kCodeTooSmall,    // the picture is smaller than any code
  kCodeNoContrast,  // the references are not black and white
  kCodeAmbiguous,   // a data cell is neither
  kCodeBadCheck,    // the check value disagrees
};

// Reads the code from cell levels (0..255, cells numbered row by row).
CodeReadResult DecodeCodeCells(const int levels[kCodeCells], FrameCode* code);
// Reads the code of a picture whose plane matches the sampler's size.
CodeReadResult ReadFrameCode(const CodePlane& plane,
                             const CodeSampler& sampler, FrameCode* code);

// The cell colours of `code`, row by row (true white).  Precondition: the
// numbers are within their limits.
void CodeCellColours(const FrameCode& code, bool white[kCodeCells]);

// Paints `code` into an 8-bit picture: its cells into the luma plane, and
// the chroma samples under the strip neutral.  The chroma planes (null for
// a grey picture) are subsampled by 2^chromaShiftX and 2^chromaShiftY.
// Preconditions: CodeFits(width, height), the numbers within their limits.
void PaintFrameCode(const FrameCode& code, int width, int height,
                    uint8_t* luma, ptrdiff_t lumaStride, uint8_t* cb,
                    uint8_t* cr, ptrdiff_t chromaStride, int chromaShiftX,
                    int chromaShiftY);

}  // namespace norv

#endif  // QUORVANE_TOOLS_REC_REC_CODE_H_
