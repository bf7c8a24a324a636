// quorvel-analyze: the workstation's calibration, width caliper and
// picture-quality measures for batch work.
//   quorvel-analyze calibrate --spacing-um S FILE
//   quorvel-analyze measure --um-per-px U[,UY] --width X,Y,DX,DY FILE
//   quorvel-analyze quality FILE
//   quorvel-analyze density --um-per-px U[,UY] [--segment X1,Y1,X2,Y2] FILE
//   quorvel-analyze generate micrometer|loop OUT [--spacing-um S] [--um-per-px U[,UY]]
//                            [--rotate DEG] [--blur SIGMA] [--noise SIGMA] [--jpeg Q] [--width-um W]
//   quorvel-analyze record --register FILE --customer NUMBER
// Prints one JSON object; every failure is one line on stderr and exit 2.
#include "analysis/Calibration.h"
#include "analysis/DensityCount.h"
#include "analysis/Measure.h"
#include "analysis/Quality.h"
#include "analysis/Synthetic.h"
#include "examination/RecordExport.h"
#include "picture/PictureCodec.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The same limit as the picture code's own, so an oversized file is refused by its size before a
// buffer is allocated for it.
constexpr std::uintmax_t kMaxPictureBytes = picture::kMaxFileBytes;

// Callers count on this never coming back: they test a condition, call it and carry on as if the
// condition held. std::exit flushes stdout but does not unwind, so destructors of the callers'
// locals do not run.
[[noreturn]] void Fail(const std::string& msg)
{
    std::fprintf(stderr, "quorvel-analyze: %s\n", msg.c_str());
    std::exit(2);
}

const char kHelp[] =
    "Usage: quorvel-analyze COMMAND [OPTIONS] FILE...\n"
    "Calibration, vessel width and picture quality of microscope pictures (JPEG, BMP, PNG).\n"
    "Each command prints one JSON object on standard output; a failure is one line on\n"
    "standard error and exit status 2.\n"
    "\n"
    "Commands:\n"
    "  calibrate --spacing-um S FILE\n"
    "      the scale of a stage micrometer picture whose ticks are S um apart:\n"
    "      {\"um_per_px_x\", \"um_per_px_y\"}\n"
    "  measure --um-per-px U[,UY] --width X,Y,DX,DY FILE\n"
    "      the width of the vessel across the point X,Y in the direction DX,DY\n"
    "      (a direction longer than 5 px is also how far to look): {\"width_um\"}\n"
    "  quality FILE\n"
    "      focus and the fractions of saturated and dark pixels:\n"
    "      {\"focus\", \"saturated\", \"dark\"}\n"
    "  density --um-per-px U[,UY] [--segment X1,Y1,X2,Y2] FILE\n"
    "      capillaries per mm of the nailfold's distal row (along the segment, when given),\n"
    "      and each counted apex with its width class: {\"density_per_mm\", \"row_mm\", \"capillaries\"}\n"
    "  generate micrometer|loop|nailfold OUT [OPTIONS]\n"
    "      a synthetic picture for trying the others, written to OUT (.jpg, .png or .bmp);\n"
    "      a loop also prints where its limb and apex are and its width in px, a nailfold\n"
    "      its true density and capillaries\n"
    "  record --register FILE --customer NUMBER\n"
    "      the customer's examination record from a register file, read only\n"
    "\n"
    "Options of generate:\n"
    "  --spacing-um S     micrometer tick spacing in um (default 10)\n"
    "  --um-per-px U[,UY] scale of the picture (default 1.5)\n"
    "  --rotate DEG       micrometer rotation, nailfold row angle, in degrees (default 0)\n"
    "  --width-um W       loop vessel width in um (default 20)\n"
    "  --blur SIGMA       Gaussian blur in px (default 0; nailfold 0.6)\n"
    "  --noise SIGMA      Gaussian noise in grey levels (default 0; nailfold 2)\n"
    "  --jpeg Q           micrometer or nailfold passed through JPEG at quality Q, 1-100\n"
    "                     (default 0: not)\n"
    "  --seed N           noise seed (default 1)\n"
    "Options of generate nailfold:\n"
    "  --density N        capillaries per mm (default 9)\n"
    "  --dilated F        share of dilated capillaries, 0-1 (default 0.1)\n"
    "  --giant F          share of giant capillaries, 0-1 (default 0)\n"
    "  --gaps N           avascular gaps (default 0)\n"
    "  --second-row 0|1   a second, proximal row (default 0)\n"
    "  --cuticle 0|1      a cuticle over the row (default 0)\n"
    "  --haemorrhages N   haemorrhages (default 0)\n"
    "  --oil N            oil reflections (default 0)\n"
    "  --contrast C       contrast factor (default 1)\n"
    "  --uneven F         uneven lighting, 0-1 (default 0)\n"
    "\n"
    "  -h, --help         this text\n"
    "  --version          the version\n";

// Declared as a plain void function, yet control does not return because Fail ends the process.
// The commands rely on that: they check a.rest.size(), call this on a mismatch and index a.rest[0]
// right afterwards.
void Usage()
{
    Fail("usage: calibrate --spacing-um S FILE | measure --um-per-px U --width X,Y,DX,DY FILE | quality FILE | "
         "density --um-per-px U [--segment X1,Y1,X2,Y2] FILE | generate micrometer|loop|nailfold OUT [options] | "
         "record --register FILE --customer NUMBER; see --help");
}

// Regular files only: a pipe or a device would block the read.
cv::Mat ReadPicture(const std::string& path)
{
    // The error_code overloads put a missing path or refused access into ec instead of throwing,
    // so the message can name the path. status() follows symbolic links, so a link to a regular
    // file is accepted.
    std::error_code ec;
    const auto st = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(st))
        Fail(path + ": no such file");
    if (!std::filesystem::is_regular_file(st))
        Fail(path + ": not a regular file");
    // On failure file_size returns the largest uintmax_t, so ec is looked at before the value. The
    // upper bound also has to hold before the vector below is sized from it.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size == 0 || size > kMaxPictureBytes)
        Fail(path + ": not a picture");
    std::ifstream in(path, std::ios::binary);
    std::vector<uchar> bytes(size);
    // Exactly size bytes must arrive. A file that could not be opened, or that became shorter
    // after its size was taken, fails here, so no partly filled buffer reaches the decoder.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size)))
        Fail(path + ": cannot be read");
    // The file name's extension plays no part here. Content that decodes to an empty image is
    // refused, so callers always receive a non-empty one.
    cv::Mat img = picture::Decode(bytes, picture::Channels::Colour);
    if (img.empty())
        Fail(path + ": not a picture");
    return img;
}

// Splits at commas and requires each piece to be one whole finite number. With bounds 1 and 2,
// "1.5,2" gives {1.5, 2}; "1.5,,2" fails on the empty middle piece, "3mm" fails because strtod
// stops at the m, and "nan" parses but is refused by isfinite. The what argument only serves the
// messages.
std::vector<double> Numbers(const std::string& text, size_t minCount, size_t maxCount, const char* what)
{
    std::vector<double> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        char* end = nullptr;
        const double v = std::strtod(item.c_str(), &end);
        // The empty test is needed on its own: strtod consumes nothing of an empty string and
        // leaves end at the terminator, which would otherwise pass as the number 0.
        if (item.empty() || *end != '\0' || !std::isfinite(v))
            Fail(std::string("bad number in ") + what + ": \"" + item + "\"");
        out.push_back(v);
    }
    // Because the count is enforced here, callers may index up to minCount - 1 without a check, as
    // Measure does with w[3]. Empty text yields no pieces and fails here when minCount is at least
    // 1.
    if (out.size() < minCount || out.size() > maxCount)
        Fail(std::string("wrong count of numbers in ") + what);
    return out;
}

// Option names keep their leading dashes as keys; rest holds the other arguments in the order they
// were given.
struct Args {
    std::map<std::string, std::string> opts;
    std::vector<std::string> rest;
};

// Each option takes the next argument as its value, whatever that looks like, so "--rotate -5"
// works and there are no bare flags. For example "--width 1,2,3,4 a.png" becomes one entry in opts
// and "a.png" in rest. A repeated option keeps its last value. Names are not judged here;
// CheckOptions does that per command.
Args Parse(int argc, char** argv, int from)
{
    Args a;
    for (int i = from; i < argc; ++i) {
        const std::string s = argv[i];
        // A lone "--" and words with a single dash do not count as options and go to rest.
        if (s.rfind("--", 0) == 0 && s.size() > 2) {
            if (i + 1 >= argc)
                Fail("option " + s + " needs a value");
            a.opts[s] = argv[++i];
        } else {
            a.rest.push_back(s);
        }
    }
    return a;
}

// With the default def, an option that is absent and one given an empty value both come back
// empty. The commands use that to test for required options.
std::string Opt(const Args& a, const std::string& key, const std::string& def = {})
{
    auto it = a.opts.find(key);
    return it == a.opts.end() ? def : it->second;
}

// Each command calls this first with its own list, so a misspelt option, or one it does not take,
// ends the run before a picture or register is opened. The comparison is by text, since k is a
// std::string.
void CheckOptions(const Args& a, std::initializer_list<const char*> known)
{
    for (const auto& [k, v] : a.opts) {
        bool ok = false;
        for (const char* n : known)
            ok = ok || k == n;
        if (!ok)
            Fail("unknown option " + k);
    }
}

int Calibrate(const Args& a)
{
    CheckOptions(a, {"--spacing-um"});
    if (a.rest.size() != 1 || Opt(a, "--spacing-um").empty())
        Usage();
    const double spacing = Numbers(Opt(a, "--spacing-um"), 1, 1, "--spacing-um")[0];
    // Written as a negated comparison, which would refuse NaN as well as zero and negatives.
    // Numbers are settled before the picture is read, so a bad argument costs no decoding.
    if (!(spacing > 0))
        Fail("--spacing-um must be positive");
    // The estimate carries its own ok flag and error text; the two scales are printed only after
    // ok has been seen.
    const qa::ScaleEstimate e = qa::CalibrateMicrometer(ReadPicture(a.rest[0]), spacing);
    if (!e.ok)
        Fail(a.rest[0] + ": " + e.error);
    std::printf("{\"um_per_px_x\": %.6f, \"um_per_px_y\": %.6f}\n", e.umPerPxX, e.umPerPxY);
    return 0;
}

int Measure(const Args& a)
{
    CheckOptions(a, {"--um-per-px", "--width"});
    if (a.rest.size() != 1 || Opt(a, "--um-per-px").empty() || Opt(a, "--width").empty())
        Usage();
    const std::vector<double> u = Numbers(Opt(a, "--um-per-px"), 1, 2, "--um-per-px");
    // One number serves both axes: "1.5" gives 1.5 and 1.5, while "1.5,1.6" sets x and y apart.
    const qa::Scale scale{u[0], u.size() > 1 ? u[1] : u[0]};
    if (!scale.Valid())
        Fail("--um-per-px must be positive");
    const std::vector<double> w = Numbers(Opt(a, "--width"), 4, 4, "--width");
    const cv::Mat img = ReadPicture(a.rest[0]);
    qa::CaliperOptions opt;
    // a long direction vector is also how far to look
    const double len = std::hypot(w[2], w[3]);
    // The direction 3,4 has length 5 and sets halfLengthPx to 5; 1,0 has length 1, gives a
    // direction only and sets 0. The vector itself is passed on unnormalised.
    opt.halfLengthPx = len >= 5 ? len : 0;
    const qa::WidthResult r = qa::MeasureWidth(img, {w[0], w[1]}, {w[2], w[3]}, scale, opt);
    if (!r.ok)
        Fail(a.rest[0] + ": " + r.error);
    std::printf("{\"width_um\": %.3f}\n", r.widthUm);
    return 0;
}

int Quality(const Args& a)
{
    // An empty list means that this command refuses every option.
    CheckOptions(a, {});
    if (a.rest.size() != 1)
        Usage();
    const qa::QualityMetrics q = qa::MeasureQuality(ReadPicture(a.rest[0]));
    // Six decimals keep small fractions visible: one pixel in a million still prints as 0.000001.
    std::printf("{\"focus\": %.6f, \"saturated\": %.6f, \"dark\": %.6f}\n", q.focus.ratio, q.exposure.saturated,
                q.exposure.dark);
    return 0;
}

int Density(const Args& a)
{
    CheckOptions(a, {"--um-per-px", "--segment"});
    if (a.rest.size() != 1 || Opt(a, "--um-per-px").empty())
        Usage();
    const std::vector<double> u = Numbers(Opt(a, "--um-per-px"), 1, 2, "--um-per-px");
    const qa::Scale scale{u[0], u.size() > 1 ? u[1] : u[0]};
    if (!scale.Valid())
        Fail("--um-per-px must be positive");
    qa::DensityOptions opt;
    if (!Opt(a, "--segment").empty()) {
        const std::vector<double> g = Numbers(Opt(a, "--segment"), 4, 4, "--segment");
        // Equal ends would leave a segment without length or direction. Exact comparison is
        // enough, as both ends are parsed from text in the same way.
        if (g[0] == g[2] && g[1] == g[3])
            Fail("--segment must have two different ends");
        opt.segment = qa::Segment{{g[0], g[1]}, {g[2], g[3]}};
    }
    const qa::DensityResult r = qa::CountDensity(ReadPicture(a.rest[0]), scale, opt);
    if (!r.ok)
        Fail(a.rest[0] + ": " + r.error);
    std::printf("{\"density_per_mm\": %.3f, \"row_mm\": %.4f, \"capillaries\": [", r.densityPerMm, r.rowMm);
    // The separator goes before every entry but the first, so the list stays valid JSON with one
    // entry and with none, when it prints as [].
    for (size_t i = 0; i < r.capillaries.size(); ++i) {
        const qa::Capillary& c = r.capillaries[i];
        std::printf("%s{\"x\": %.1f, \"y\": %.1f, \"apex_um\": %.1f, \"class\": \"%s\"}", i ? ", " : "", c.apex.x,
                    c.apex.y, c.apexUm, qa::WidthClassName(c.widthClass));
    }
    std::printf("]}\n");
    return 0;
}

int Generate(const Args& a)
{
    // One list covers all three kinds of picture. An option that belongs to another kind is
    // accepted and simply not read by the branch that runs.
    CheckOptions(a, {"--spacing-um", "--um-per-px", "--rotate", "--blur", "--noise", "--jpeg", "--width-um", "--seed",
                     "--density", "--dilated", "--giant", "--gaps", "--second-row", "--cuticle", "--haemorrhages", "--oil",
                     "--contrast", "--uneven"});
    if (a.rest.size() != 2)
        Usage();
    // Gives def when the option is absent or empty; otherwise the value must be exactly one finite
    // number, and a failure names the option k.
    auto num = [&](const char* k, double def) {
        const std::string v = Opt(a, k);
        return v.empty() ? def : Numbers(v, 1, 1, k)[0];
    };
    // The default goes through the same parser as a given value, so u[0] exists in every branch
    // below.
    const std::vector<double> u = Numbers(Opt(a, "--um-per-px", "1.5"), 1, 2, "--um-per-px");
    cv::Mat img;
    if (a.rest[0] == "micrometer") {
        qa::MicrometerSpec m;
        m.spacingUm = num("--spacing-um", 10);
        m.umPerPxX = u[0];
        m.umPerPxY = u.size() > 1 ? u[1] : u[0];
        m.rotationDeg = num("--rotate", 0);
        m.blurSigma = num("--blur", 0);
        m.noiseSigma = num("--noise", 0);
        m.jpegQuality = int(num("--jpeg", 0));
        m.seed = unsigned(num("--seed", 1));
        img = qa::MakeMicrometer(m);
    } else if (a.rest[0] == "loop") {
        qa::LoopSpec l;
        l.widthUm = num("--width-um", 20);
        l.umPerPx = u[0];
        l.blurSigma = num("--blur", 0);
        l.noiseSigma = num("--noise", 0);
        l.seed = unsigned(num("--seed", 1));
        qa::LoopTruth t;
        // MakeLoop returns the picture and fills t with the truth about it. The printed limb point
        // can be handed to measure as the X,Y of --width.
        img = qa::MakeLoop(l, &t);
        std::printf("{\"limb_x\": %.2f, \"limb_y\": %.2f, \"apex_x\": %.2f, \"apex_y\": %.2f, \"width_px\": %.3f}\n",
                    t.limbCentre[0].x, t.limbCentre[0].y, t.apex.x, t.apex.y, t.widthPx);
    } else if (a.rest[0] == "nailfold") {
        qa::NailfoldScene f;
        f.umPerPx = u[0];
        f.rowAngleDeg = num("--rotate", 0);
        f.densityPerMm = num("--density", 9);
        f.dilatedShare = num("--dilated", 0.1);
        f.giantShare = num("--giant", 0);
        f.avascularGaps = int(num("--gaps", 0));
        // Any number other than 0 switches this on, so 2 acts like 1; the cuticle option is read
        // the same way.
        f.secondRow = num("--second-row", 0) != 0;
        f.cuticle = num("--cuticle", 0) != 0;
        f.haemorrhages = int(num("--haemorrhages", 0));
        f.oilReflections = int(num("--oil", 0));
        f.contrast = num("--contrast", 1);
        f.unevenLight = num("--uneven", 0);
        f.blurSigma = num("--blur", 0.6);
        f.noiseSigma = num("--noise", 2);
        f.jpegQuality = int(num("--jpeg", 0));
        f.seed = unsigned(num("--seed", 1));
        qa::NailfoldTruth t;
        img = qa::MakeNailfold(f, &t);
        // Uses the same keys as Density, so a count made on the picture can be held against the
        // truth field by field. The class is derived here from the true apex width through
        // ClassifyWidth.
        std::printf("{\"density_per_mm\": %.3f, \"row_mm\": %.3f, \"capillaries\": [", t.densityPerMm, t.rowMm);
        for (size_t i = 0; i < t.loops.size(); ++i)
            std::printf("%s{\"x\": %.1f, \"y\": %.1f, \"apex_um\": %.1f, \"class\": \"%s\"}", i ? ", " : "",
                        t.loops[i].apex.x, t.loops[i].apex.y, t.loops[i].apexUm,
                        qa::WidthClassName(qa::ClassifyWidth(t.loops[i].apexUm)));
        std::printf("]}\n");
    } else {
        Usage();
    }
    // The branches only fill img; this one write serves all of them.
    if (!picture::Write(a.rest[1], img))
        Fail(a.rest[1] + ": cannot be written");
    return 0;
}

// The customer's record from the register, read only.
int Record(const Args& a)
{
    CheckOptions(a, {"--register", "--customer"});
    // The register comes through an option, so any positional argument is refused.
    if (!a.rest.empty() || Opt(a, "--register").empty() || Opt(a, "--customer").empty())
        Usage();
    QByteArray json;
    QString error;
    // Command line text is in the local 8-bit encoding, hence the conversion. Any result but
    // Written is a failure, and simplified() folds line breaks in the error into spaces to keep
    // the message on one line.
    if (exam::ExportRecord(QString::fromLocal8Bit(Opt(a, "--register").c_str()),
                           QString::fromLocal8Bit(Opt(a, "--customer").c_str()), &json, &error) !=
        exam::ExportResult::Written)
        Fail(error.simplified().toStdString());
    // Written by length, so the bytes go out unchanged and a percent sign in them has no meaning.
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Runs over all arguments before Parse, so "measure --help" prints the help instead of failing
    // for a missing value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        }
        if (arg == "--version") {
            // The two literals are joined at compile time, so QUORVEL_VERSION has to be defined as
            // a string literal.
            std::puts("quorvel-analyze " QUORVEL_VERSION);
            return 0;
        }
    }
    if (argc < 2)
        Usage();
    const std::string cmd = argv[1];
    const Args a = Parse(argc, argv, 2);
    // Turns exceptions from the commands and libraries, cv::Exception among them, into the usual
    // message and exit status 2. Fail exits rather than throws, so its own messages do not pass
    // through here.
    try {
        if (cmd == "calibrate")
            return Calibrate(a);
        if (cmd == "measure")
            return Measure(a);
        if (cmd == "quality")
            return Quality(a);
        if (cmd == "density")
            return Density(a);
        if (cmd == "generate")
            return Generate(a);
        if (cmd == "record")
            return Record(a);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
    // Reached only with an unknown command, as each known one returns above.
    Usage();
}
