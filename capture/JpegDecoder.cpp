#include "capture/JpegDecoder.h"
#include "capture/FrameImage.h"
#include "view/PixelKernels.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>   // jpeglib.h needs FILE
#include <jpeglib.h>
#include <turbojpeg.h>
#include <vector>

// The scanline interface of the same decoder, for the turned pictures: each
// batch of rows is mirrored while it is still in the cache, instead of one
// more pass over the whole frame afterwards.
struct JpegDecoder::TurnedDecode {
    struct Errors {
        jpeg_error_mgr mgr;
        std::jmp_buf jump;
    };
    jpeg_decompress_struct cinfo{};
    Errors errors{};
    bool created = false;
    bool planes = false;          // this picture is read as 4:2:2 planes
    std::vector<uint8_t> strip;   // the rows just decoded, before they are mirrored into place

    TurnedDecode()
    {
        cinfo.err = jpeg_std_error(&errors.mgr);
        errors.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); };
        // a warning (a truncated or slightly damaged sample) still decodes
        // what it can, and is not printed
        errors.mgr.output_message = [](j_common_ptr) {};
        jpeg_create_decompress(&cinfo);
        created = true;
    }
    ~TurnedDecode()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
    TurnedDecode(const TurnedDecode&) = delete;
    TurnedDecode& operator=(const TurnedDecode&) = delete;

    // Nothing with a destructor lives between a setjmp and the decoder
    // calls that may jump back to it.
    // The header, read once: the picture's size, and the size it decodes to.
    bool Start(const uint8_t* data, size_t length, int reduce, int* width, int* height, int* outWidth,
               int* outHeight)
    {
        if (setjmp(errors.jump))
            return false;
        jpeg_mem_src(&cinfo, data, (unsigned long)length);
        jpeg_read_header(&cinfo, TRUE);
        cinfo.out_color_space = JCS_EXT_BGR;
        cinfo.scale_num = 1;
        cinfo.scale_denom = (unsigned)reduce;
        // The camera's 4:2:2 pictures come out as planes, and the chroma
        // upsampling, colour conversion and mirror are one pass here, with
        // the library's arithmetic (its own two passes cost a quarter of the
        // decode). It repeats chroma rows of one or two samples instead of
        // filtering them: those pictures stay with it.
        const jpeg_component_info* c = cinfo.comp_info;
        planes = reduce == 1 && cinfo.num_components == 3 && cinfo.jpeg_color_space == JCS_YCbCr
                 && c[0].h_samp_factor == 2 && c[0].v_samp_factor == 1 && c[1].h_samp_factor == 1
                 && c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1
                 && cinfo.image_width >= 5;
        cinfo.raw_data_out = planes ? TRUE : FALSE;
        jpeg_calc_output_dimensions(&cinfo);
        *width = (int)cinfo.image_width;
        *height = (int)cinfo.image_height;
        *outWidth = (int)cinfo.output_width;
        *outHeight = (int)cinfo.output_height;
        return true;
    }

    bool Read(cv::Mat& frame, const RowsReady& rowsReady)
    {
        uint8_t* const base = frame.data;
        const size_t stride = frame.step[0];
        const int width = frame.cols, height = frame.rows;
        if (setjmp(errors.jump))
            return false;
        jpeg_start_decompress(&cinfo);
        if ((int)cinfo.output_width != width || (int)cinfo.output_height != height || cinfo.output_components != 3)
            return false;
        if (planes)
            return ReadPlanes(frame, rowsReady);
        // Rows come out into a small scratch strip and are copied mirrored
        // to their bottom-up place (the vertical half of the turn). The
        // strip's rows start off the 16-byte grid on purpose: the decoder
        // writes aligned rows past the cache, and reading them back for the
        // mirror would then go to memory.
        constexpr int kStrip = 16;
        const size_t pitch = size_t(width) * 3 + 32;
        if (strip.size() < pitch * kStrip + 1)
            strip.assign(pitch * kStrip + 1, 0);
        JSAMPROW rows[kStrip];
        for (int k = 0; k < kStrip; ++k)
            rows[k] = strip.data() + 1 + size_t(k) * pitch;
        while ((int)cinfo.output_scanline < height) {
            // the decoder may give fewer rows per call than asked (one, for
            // 4:2:2): the strip is filled before it is placed
            const int first = (int)cinfo.output_scanline;
            const int want = std::min(kStrip, height - first);
            int got = 0;
            while (got < want) {
                const int n = (int)jpeg_read_scanlines(&cinfo, rows + got, (JDIMENSION)(want - got));
                if (n <= 0)
                    return false;
                got += n;
            }
            for (int k = 0; k < got; ++k)
                pixels::MirrorCopyBgrRow(rows[k], base + size_t(height - 1 - (first + k)) * stride, width);
            if (rowsReady)
                rowsReady(frame, height - first - got);
        }
        Finish();
        return true;
    }

    // One band of 8 rows at a time, as planes, each row converted and
    // mirrored to its bottom-up place while the band is in the cache.
    // Called inside Read's setjmp.
    bool ReadPlanes(cv::Mat& frame, const RowsReady& rowsReady)
    {
        uint8_t* const base = frame.data;
        const size_t stride = frame.step[0];
        const int width = frame.cols, height = frame.rows;
        constexpr int kBand = 8;
        // every chroma row has room for a repeated sample before and after
        // it, and for the vector loads that run past those
        constexpr size_t kMargin = 32;
        const size_t lumaPitch = size_t(cinfo.comp_info[0].width_in_blocks) * DCTSIZE + 2 * kMargin;
        const size_t chromaPitch = size_t(cinfo.comp_info[1].width_in_blocks) * DCTSIZE + 2 * kMargin;
        const size_t need = kBand * (lumaPitch + 2 * chromaPitch);
        if (strip.size() < need)
            strip.assign(need, 0);
        JSAMPROW rows[3][kBand];
        for (int k = 0; k < kBand; ++k) {
            rows[0][k] = strip.data() + kMargin + size_t(k) * lumaPitch;
            rows[1][k] = strip.data() + kBand * lumaPitch + kMargin + size_t(k) * chromaPitch;
            rows[2][k] = strip.data() + kBand * (lumaPitch + chromaPitch) + kMargin + size_t(k) * chromaPitch;
        }
        JSAMPARRAY planes3[3] = {rows[0], rows[1], rows[2]};
        const int chroma = (width + 1) / 2;
        while ((int)cinfo.output_scanline < height) {
            const int first = (int)cinfo.output_scanline;
            if ((int)jpeg_read_raw_data(&cinfo, planes3, kBand) != kBand)
                return false;
            const int got = std::min(kBand, height - first);
            for (int k = 0; k < got; ++k) {
                for (JSAMPROW c : {rows[1][k], rows[2][k]}) {
                    c[-1] = c[0];
                    c[chroma] = c[chroma - 1];
                }
                pixels::Yuv422RowToBgrMirrored(rows[0][k], rows[1][k], rows[2][k], width,
                                               base + size_t(height - 1 - (first + k)) * stride);
            }
            if (rowsReady)
                rowsReady(frame, height - first - got);
        }
        Finish();
        return true;
    }

    // Every row is in place: damage after the last one (a broken marker in
    // the bytes that follow) costs the picture nothing, as in the plain
    // decode.
    void Finish()
    {
        if (setjmp(errors.jump)) {
            jpeg_abort_decompress(&cinfo);
            return;
        }
        jpeg_finish_decompress(&cinfo);
    }

    // Ready for the next picture after a failure halfway.
    void Reset() { jpeg_abort_decompress(&cinfo); }
};

JpegDecoder::JpegDecoder() : m_handle(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() = default;

// A header read that fails leaves the handle half-way through that header,
// and every later read on it fails too: a damaged picture must cost itself
// only, so the handle is made anew.
void JpegDecoder::Renew()
{
    m_handle.reset(tjInitDecompress());
}

namespace {

// The start-of-image marker first: cheap refusal of what cannot be a JPEG.
bool CouldBeJpeg(const uint8_t* data, size_t length)
{
    return data && length >= 4 && data[0] == 0xFF && data[1] == 0xD8 && length <= (size_t)INT_MAX;
}

} // namespace

bool JpegDecoder::PeekSize(const uint8_t* data, size_t length, int* width, int* height)
{
    if (!m_handle || !CouldBeJpeg(data, length))
        return false;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(m_handle.get(), data, (unsigned long)length, &w, &h, &subsamp,
                            &colorspace) != 0) {
        Renew();
        return false;
    }
    if (w <= 0 || h <= 0)
        return false;
    *width = w;
    *height = h;
    return true;
}

bool JpegDecoder::Decode(const uint8_t* data, size_t length, cv::Mat& frame, int reduce, bool turn, int maxSide,
                         const RowsReady& rowsReady)
{
    if (reduce != 2 && reduce != 4 && reduce != 8)
        reduce = 1;
    auto fail = [&] {
        frame.release();
        return false;
    };
    // Pictures announcing more than maxSide are refused before any pixel is
    // allocated. A frame someone else still holds (a shallow copy) is never
    // written to.
    auto prepare = [&](int ow, int oh) {
        const bool reusable = !frame.empty() && frame.cols == ow && frame.rows == oh && frame.type() == CV_8UC3
                              && HasPaddedRows(frame) && frame.u && frame.u->refcount == 1;
        if (!reusable)
            frame = CreateFrameImage(ow, oh, 3);
        return !frame.empty();
    };
    if (turn) {
        if (!CouldBeJpeg(data, length))
            return fail();
        if (!m_turned)
            m_turned = std::make_unique<TurnedDecode>();
        TurnedDecode& d = *m_turned;
        int w = 0, h = 0, ow = 0, oh = 0;
        if (!d.Start(data, length, reduce, &w, &h, &ow, &oh) || w <= 0 || h <= 0 || w > maxSide || h > maxSide
            || !prepare(ow, oh)) {
            d.Reset();
            return fail();
        }
        if (rowsReady)
            rowsReady(frame, frame.rows);
        if (!d.Read(frame, rowsReady)) {
            d.Reset();
            return fail();
        }
        return true;
    }
    int w = 0, h = 0;
    if (!PeekSize(data, length, &w, &h) || w > maxSide || h > maxSide)
        return fail();
    // The decoder's own scaled sizes (rounded up, as its scaling does).
    const tjscalingfactor sf{1, reduce};
    const int ow = TJSCALED(w, sf), oh = TJSCALED(h, sf);
    if (!prepare(ow, oh))
        return false;
    if (tjDecompress2(m_handle.get(), data, (unsigned long)length, frame.data, ow,
                      (int)frame.step[0], oh, TJPF_BGR, 0) != 0) {
        // A warning (a truncated or slightly damaged sample) still decodes
        // what it can; only a real error refuses the picture.
        if (tjGetErrorCode(m_handle.get()) != TJERR_WARNING) {
            Renew();
            return fail();
        }
    }
    return true;
}
