// Tests of the frame code's pattern on plain luma planes: no FFmpeg.
#include "rec_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace norv {
namespace {

// A grey picture of one plane, `value` everywhere.
struct Picture {
  int width, height;
  std::vector<uint8_t> luma;
  Picture(int w, int h, uint8_t value)
      : width(w), height(h), luma(static_cast<size_t>(w) * h, value) {}
  // The view borrows the pixels, so the picture must outlive it. Step, width of a sample and depth
  // keep CodePlane's defaults, which fit one byte per pixel.
  CodePlane Plane() const {
    CodePlane p;
    p.data = luma.data();
    p.stride = width;
    p.width = width;
    p.height = height;
    return p;
  }
  // No bounds check: x and y must lie inside the picture.
  uint8_t& at(int x, int y) { return luma[static_cast<size_t>(y) * width + x]; }
};

// Fills the picture with a pseudo-random texture.
void Texture(Picture* p, uint32_t seed) {
  for (uint8_t& b : p->luma) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<uint8_t>(seed >> 24);
  }
}

// Null chroma planes: only luma is painted. Rows are not padded, so the stride equals the width.
void Paint(const FrameCode& code, Picture* p) {
  PaintFrameCode(code, p->width, p->height, p->luma.data(), p->width, nullptr,
                 nullptr, 0, 1, 1);
}

// The sampler is made for the size of the picture being read, not the size that was painted; that
// is what lets a halved picture be read with cells half as large.
CodeReadResult Read(const Picture& p, FrameCode* code) {
  CodeSampler sampler;
  MakeCodeSampler(p.width, p.height, &sampler);
  return ReadFrameCode(p.Plane(), sampler, code);
}

// Half size by averaging 2x2 blocks, then a 3x3 blur and noise of +-20,
// about what a scaler and a coarse encoder do to large cells.
Picture Degrade(const Picture& in, uint32_t seed) {
  Picture half(in.width / 2, in.height / 2, 0);
  for (int y = 0; y < half.height; ++y) {
    for (int x = 0; x < half.width; ++x) {
      const size_t i = static_cast<size_t>(2 * y) * in.width + 2 * x;
      // The + 2 rounds to the nearest value: a sum of 6 gives 2, where plain division would give
      // 1.
      half.at(x, y) = static_cast<uint8_t>(
          (in.luma[i] + in.luma[i + 1] + in.luma[i + in.width] +
           in.luma[i + in.width + 1] + 2) / 4);
    }
  }
  // The blur reads `half` and writes `out`, so pixels already blurred do not feed into their
  // neighbours; the outermost pixels keep their unblurred values.
  Picture out = half;
  for (int y = 1; y + 1 < half.height; ++y) {
    for (int x = 1; x + 1 < half.width; ++x) {
      int sum = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) sum += half.at(x + dx, y + dy);
      seed = seed * 1103515245u + 12345u;
      // The top byte modulo 41 is 0..40, so the noise is -20..20.
      const int noise = static_cast<int>(seed >> 24) % 41 - 20;
      // Without the clamp a white 255 with noise 20 would be stored as 275 - 256 = 19, nearly
      // black.
      out.at(x, y) = static_cast<uint8_t>(
          std::min(255, std::max(0, sum / 9 + noise)));
    }
  }
  return out;
}

TEST(FrameCode, ReadsBackWhatWasPaintedAtEverySize) {
  // 56x32 is the smallest size that works (55 wide or 31 high is refused below); 641x361 has odd
  // sides, where cells cannot all come out equal.
  const int sizes[][2] = {{56, 32},    {160, 90},   {320, 180}, {641, 361},
                          {1280, 720}, {1920, 1080}, {3840, 2160}};
  // Both ends of the camera and picture ranges, and two values between.
  const FrameCode codes[] = {{0, 0}, {1, 1}, {17, 1209}, {255, kCodeMaxPicture}};
  for (const auto& size : sizes) {
    for (const FrameCode& code : codes) {
      Picture p(size[0], size[1], 0);
      Texture(&p, code.picture + 7);
      Paint(code, &p);
      FrameCode read;
      ASSERT_EQ(kCodeRead, Read(p, &read)) << size[0] << "x" << size[1];
      EXPECT_EQ(code.camera, read.camera);
      EXPECT_EQ(code.picture, read.picture);
    }
  }
}

TEST(FrameCode, ReadsBackAtHalfSizeThroughBlurAndNoise) {
  for (int height : {180, 360, 1080}) {
    const int width = height * 16 / 9;
    for (uint32_t n = 0; n < 8; ++n) {
      Picture p(width, height, 0);
      Texture(&p, n);
      // For n = 7 this is camera 91, picture 55,433.
      const FrameCode code{static_cast<uint32_t>(n * 13 % 256), n * 7919u};
      Paint(code, &p);
      FrameCode read;
      ASSERT_EQ(kCodeRead, Read(Degrade(p, n), &read)) << height << " " << n;
      EXPECT_EQ(code.picture, read.picture);
      EXPECT_EQ(code.camera, read.camera);
    }
  }
}

TEST(FrameCode, PicturesWithoutACodeDoNotRead) {
  FrameCode read;
  EXPECT_EQ(kCodeNoContrast, Read(Picture(320, 180, 128), &read));
  EXPECT_EQ(kCodeTooSmall, Read(Picture(55, 180, 128), &read));
  EXPECT_EQ(kCodeTooSmall, Read(Picture(320, 31, 128), &read));
  // Noise and stripes never pass the references, the cells and the check
  // value all at once.
  for (uint32_t seed = 0; seed < 2000; ++seed) {
    Picture p(160, 90, 0);
    Texture(&p, seed);
    ASSERT_NE(kCodeRead, Read(p, &read)) << seed;
  }
  // Stripes in the code's own two colours, from one pixel wide to 39, so some widths come near
  // that of a cell.
  for (int period = 1; period < 40; ++period) {
    Picture p(320, 180, 0);
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
        p.at(x, y) = (x / period) % 2 != 0 ? kCodeWhite : kCodeBlack;
    ASSERT_NE(kCodeRead, Read(p, &read)) << period;
  }
}

TEST(FrameCode, AFlippedOrGreyCellIsUnreadableNotGuessed) {
  const FrameCode code{17, 3301};
  bool white[kCodeCells];
  CodeCellColours(code, white);
  int levels[kCodeCells];
  for (int i = 0; i < kCodeCells; ++i) levels[i] = white[i] ? 230 : 20;
  FrameCode read;
  ASSERT_EQ(kCodeRead, DecodeCodeCells(levels, &read));
  for (int i = 0; i < kCodeCells; ++i) {
    // The four reference cells: both ends of the first row, the cell after it and the very last
    // one.
    const bool reference = i == 0 || i == kCodeColumns - 1 ||
                           i == kCodeColumns || i == kCodeCells - 1;
    int changed[kCodeCells];
    std::copy(levels, levels + kCodeCells, changed);
    changed[i] = white[i] ? 20 : 230;
    // A value no decode of this code gives, to show that a refused read leaves the result alone.
    read = FrameCode{99, 99};
    EXPECT_NE(kCodeRead, DecodeCodeCells(changed, &read)) << i;
    EXPECT_EQ(reference ? kCodeNoContrast : kCodeBadCheck,
              DecodeCodeCells(changed, &read)) << i;
    EXPECT_EQ(99u, read.picture);  // left as it was
    if (reference) continue;  // a grey reference only narrows the levels
    // 125 is halfway between the two levels in use, 20 and 230, so it counts as neither colour.
    changed[i] = 125;
    EXPECT_EQ(kCodeAmbiguous, DecodeCodeCells(changed, &read)) << i;
  }
}

TEST(FrameCode, ReadsSixteenBitSamplesAndInterleavedLayouts) {
  Picture p(320, 180, 90);
  const FrameCode code{3, 123456};
  Paint(code, &p);
  // 10-bit samples in 16-bit words, and the same bytes two to a pixel (as
  // in packed 4:2:2, luma first).
  std::vector<uint16_t> wide(p.luma.size());
  std::vector<uint8_t> packed(p.luma.size() * 2, 128);
  for (size_t i = 0; i < p.luma.size(); ++i) {
    // Two more bits: 200 becomes 800, and 255 becomes 1,020 of at most 1,023.
    wide[i] = static_cast<uint16_t>(p.luma[i] << 2);
    packed[2 * i] = p.luma[i];
  }
  CodeSampler sampler;
  MakeCodeSampler(p.width, p.height, &sampler);
  CodePlane plane = p.Plane();
  plane.data = reinterpret_cast<const uint8_t*>(wide.data());
  // Stride and step count bytes, not samples: 640 bytes a row and 2 from one pixel to the next.
  plane.stride = p.width * 2;
  plane.step = 2;
  plane.wide = true;
  plane.depth = 10;
  FrameCode read;
  ASSERT_EQ(kCodeRead, ReadFrameCode(plane, sampler, &read));
  EXPECT_EQ(123456u, read.picture);
  // Starting again from the plain view drops the 16-bit settings of the first half.
  plane = p.Plane();
  plane.data = packed.data();
  plane.stride = p.width * 2;
  plane.step = 2;
  // Cleared, so that camera 3 cannot be left over from the read before.
  read = FrameCode();
  ASSERT_EQ(kCodeRead, ReadFrameCode(plane, sampler, &read));
  EXPECT_EQ(3u, read.camera);
}

TEST(FrameCode, PaintsNeutralChromaUnderTheStripOnly) {
  const int w = 320, h = 180;
  std::vector<uint8_t> luma(w * h, 50), cb(w / 2 * h / 2, 7), cr(cb);
  PaintFrameCode(FrameCode{1, 2}, w, h, luma.data(), w, cb.data(), cr.data(),
                 w / 2, 1, 1);
  const int top = CodeCellAt(w, h, 0, 0).y0;  // 180 - 22 = 158
  for (int y = 0; y < h / 2; ++y) {
    // Chroma has half the rows: 158 / 2 = 79, so rows 79 to 89 turn neutral and those above keep
    // their 7.
    const uint8_t expect = y >= top / 2 ? kCodeNeutral : 7;
    ASSERT_EQ(expect, cb[y * (w / 2)]) << y;
    ASSERT_EQ(expect, cr[y * (w / 2) + w / 2 - 1]) << y;
  }
  // Row 157, the last one above the strip, is untouched.
  EXPECT_EQ(50, luma[(top - 1) * w]);
  EXPECT_EQ(kCodeWhite, luma[top * w]);             // the top white reference
  EXPECT_EQ(kCodeWhite, luma[(h - 1) * w + w - 1]);  // the bottom one
}

}  // namespace
}  // namespace norv
