#pragma once
// The two per-frame pixel passes of the live view, done with byte shuffles
// where the processor has them: the horizontal mirror of the Wi-Fi camera's
// turned pictures, and the scaling of a BGR frame to the pane's RGB32
// picture in one pass.
#include <cstddef>
#include <cstdint>

namespace pixels {

// Copies the n 3-byte pixels of one row into another (not overlapping) in
// reverse order.
void MirrorCopyBgrRow(const uint8_t* src, uint8_t* dst, int n);

// One row of a 4:2:2 JPEG's planes (n luma samples, (n + 1) / 2 of each
// chroma) to n BGR pixels in reverse order, with the same arithmetic as the
// JPEG library's own output: chroma upsampled by its 3:1 triangle filter,
// then its fixed-point YCbCr to RGB. Each chroma row must hold one repeated
// first sample before it and one repeated last sample after it.
void Yuv422RowToBgrMirrored(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst);
// The same, one pixel at a time.
void Yuv422RowToBgrMirroredPlain(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int n, uint8_t* dst);
// (Both with the registers UseRegisterBytes picks; 16-byte ones convert one
// pixel at a time.)

// Scales a BGR picture (sw x sh, rows sstride bytes apart) to an RGB32 one
// (dw x dh, as QImage::Format_RGB32 lays it out: B, G, R, 0xFF) with
// bilinear filtering, pixel centres aligned. Shrinking to less than half
// the width or height would skip source pixels a 2-tap filter cannot see (a
// 1 pixel line could vanish); those sizes, and processors without the
// shuffle instruction, return false and write nothing.
bool ScaleBgrToRgb32(const uint8_t* src, int sw, int sh, size_t sstride, uint8_t* dst, int dw, int dh,
                     size_t dstride);

// Whether ScaleBgrToRgb32 takes these sizes on this processor.
bool CanScaleBgrToRgb32(int sw, int sh, int dw, int dh);
// Only the output pixels [x0, x1) x [y0, y1) of the same scaling, byte for
// byte as the whole one writes them, with dst pointing at pixel (x0, y0)
// and its rows dstride apart: a window's backing store is painted where it
// needs it, in place. False (nothing written) for sizes the whole one
// refuses or a rectangle outside the dw x dh picture.
bool ScaleBgrToRgb32Rect(const uint8_t* src, int sw, int sh, size_t sstride, uint8_t* dst, int dw, int dh,
                         size_t dstride, int x0, int y0, int x1, int y1);

// The widest registers the processor has (the default: 64 bytes with
// whole-register byte permutes, else 32, else 16), or narrower ones when
// asked for; all give the same bytes. Returns the width in use.
int UseRegisterBytes(int bytes);

// The same result computed one pixel at a time, for any sizes.
void ScaleBgrToRgb32Plain(const uint8_t* src, int sw, int sh, size_t sstride, uint8_t* dst, int dw, int dh,
                          size_t dstride);

} // namespace pixels
