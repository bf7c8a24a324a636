// The shipped udev rule gives the seat's user the accepted cameras' own
// video and button nodes, and nothing else: checked by running the rule,
// as udev would, over a table of device trees.
#include "capture/DeviceConfig.h"

#include <QFile>
#include <QRegularExpression>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// One device of a sysfs path, from the node up to the root.
struct Dev {
    std::string subsystem, devtype, kernel, driver;
    std::map<std::string, std::string> attrs;
};
using Tree = std::vector<Dev>;

struct Key {
    std::string name, arg, op, value;
};
struct Line {
    std::string label;   // a LABEL line
    std::vector<Key> keys;
    int number = 0;
};

std::vector<Line> Parse(const QString& text)
{
    static const QRegularExpression key(R"re(\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|=)\s*"([^"]*)"\s*(,|$))re");
    std::vector<Line> lines;
    int number = 0;
    for (const QString& raw : text.split('\n')) {
        ++number;
        const QString l = raw.trimmed();
        if (l.isEmpty() || l.startsWith('#'))
            continue;
        Line line;
        line.number = number;
        qsizetype at = 0;
        while (at < l.size()) {
            const auto m = key.match(l, at, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption);
            if (!m.hasMatch()) {
                ADD_FAILURE() << "line " << number << " not understood: " << l.toStdString();
                return {};
            }
            line.keys.push_back({m.captured(1).toStdString(), m.captured(2).toStdString(), m.captured(3).toStdString(),
                                 m.captured(4).toStdString()});
            at = m.capturedEnd();
        }
        if (line.keys.size() == 1 && line.keys[0].name == "LABEL")
            line.label = line.keys[0].value;
        lines.push_back(line);
    }
    return lines;
}

// udev's patterns: shell globs, alternatives split by '|'.
bool Glob(const std::string& pattern, const std::string& value)
{
    size_t from = 0;
    for (;;) {
        const size_t bar = pattern.find('|', from);
        const std::string alt = pattern.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (fnmatch(alt.c_str(), value.c_str(), 0) == 0)
            return true;
        if (bar == std::string::npos)
            return false;
        from = bar + 1;
    }
}

// The builtin usb_id: the properties of the nearest USB interface and of
// the USB device it belongs to.
void UsbId(const Tree& t, std::map<std::string, std::string>& env)
{
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].subsystem != "usb" || t[i].devtype != "usb_interface")
            continue;
        env["ID_USB_DRIVER"] = t[i].driver;
        for (size_t j = i + 1; j < t.size(); ++j)
            if (t[j].subsystem == "usb" && t[j].devtype == "usb_device") {
                env["ID_VENDOR_ID"] = t[j].attrs.count("idVendor") ? t[j].attrs.at("idVendor") : "";
                env["ID_MODEL_ID"] = t[j].attrs.count("idProduct") ? t[j].attrs.at("idProduct") : "";
                return;
            }
        return;
    }
}

// Runs the rules for an "add" of the tree's first device; true when it
// ends up tagged "uaccess".
bool Grants(const std::vector<Line>& rules, const Tree& t)
{
    std::map<std::string, std::string> env;
    std::set<std::string> tags;
    for (size_t i = 0; i < rules.size(); ++i) {
        const Line& line = rules[i];
        if (!line.label.empty())
            continue;
        bool match = true;
        // The parent keys of one line must all hold on one and the same device.
        std::vector<const Key*> parentKeys;
        for (const Key& k : line.keys) {
            if (k.op != "==" && k.op != "!=")
                continue;
            std::string v;
            if (k.name == "ACTION")
                v = "add";
            else if (k.name == "SUBSYSTEM")
                v = t[0].subsystem;
            else if (k.name == "KERNEL")
                v = t[0].kernel;
            else if (k.name == "ENV")
                v = env.count(k.arg) ? env[k.arg] : "";
            else if (k.name == "ATTRS" || k.name == "SUBSYSTEMS" || k.name == "DRIVERS" || k.name == "KERNELS") {
                parentKeys.push_back(&k);
                continue;
            } else {
                ADD_FAILURE() << "line " << line.number << ": key " << k.name << " not modelled";
                return false;
            }
            match = match && (Glob(k.value, v) == (k.op == "=="));
        }
        if (match && !parentKeys.empty()) {
            bool onOne = false;
            for (const Dev& d : t) {
                bool all = true;
                for (const Key* k : parentKeys) {
                    std::string v = k->name == "SUBSYSTEMS" ? d.subsystem
                                    : k->name == "DRIVERS"  ? d.driver
                                    : k->name == "KERNELS"  ? d.kernel
                                    : d.attrs.count(k->arg) ? d.attrs.at(k->arg)
                                                            : std::string("\x01");
                    all = all && v != "\x01" && (Glob(k->value, v) == (k->op == "=="));
                }
                onOne = onOne || all;
            }
            match = onOne;
        }
        if (!match)
            continue;
        std::string jump;
        for (const Key& k : line.keys) {
            if (k.name == "TAG" && k.op == "+=")
                tags.insert(k.value);
            else if (k.name == "IMPORT" && k.arg == "builtin" && k.value == "usb_id")
                UsbId(t, env);
            else if (k.name == "GOTO")
                jump = k.value;
            else if (k.op != "==" && k.op != "!=") {
                ADD_FAILURE() << "line " << line.number << ": action " << k.name << " not modelled";
                return false;
            }
        }
        if (!jump.empty()) {
            size_t to = rules.size();
            for (size_t j = i + 1; j < rules.size(); ++j)
                if (rules[j].label == jump) {
                    to = j;
                    break;
                }
            EXPECT_LT(to, rules.size()) << "no label " << jump << " after line " << line.number;
            i = to;
        }
    }
    return tags.count("uaccess") > 0;
}

// Device trees of a machine, from the node up.
Dev UsbDevice(const std::string& vendor, const std::string& product)
{
    return {"usb", "usb_device", "1-1", "usb", {{"idVendor", vendor}, {"idProduct", product}}};
}
Dev Interface(const std::string& driver, const char* cls) { return {"usb", "usb_interface", "1-1:1.0", driver, {{"bInterfaceClass", cls}}}; }
const Dev kRootHub = {"usb", "usb_device", "usb1", "usb", {{"idVendor", "1d6b"}, {"idProduct", "0002"}}};
const Dev kPci = {"pci", "", "0000:00:14.0", "xhci_hcd", {}};

Tree Video(const Dev& usb) { return {{"video4linux", "", "video0", "", {}}, Interface("uvcvideo", "0e"), usb, kRootHub, kPci}; }
Tree Button(const Dev& usb, const char* node = "event7")
{
    return {{"input", "", node, "", {}}, {"input", "", "input12", "", {}}, Interface("uvcvideo", "0e"), usb, kRootHub, kPci};
}
Tree Keyboard(const Dev& usb, const std::vector<Dev>& hubs)
{
    Tree t = {{"input", "", "event3", "", {}}, {"input", "", "input4", "", {}}, Interface("usbhid", "03"), usb};
    t.insert(t.end(), hubs.begin(), hubs.end());
    t.push_back(kRootHub);
    t.push_back(kPci);
    return t;
}

QString Read(const QString& path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return QString::fromUtf8(f.readAll());
}

struct Case {
    const char* what;
    Tree tree;
    bool granted;
};

void Check(const std::vector<Line>& rules, const std::vector<Case>& cases, const char* file)
{
    ASSERT_FALSE(rules.empty()) << file;
    for (const Case& c : cases)
        EXPECT_EQ(Grants(rules, c.tree), c.granted) << file << ": " << c.what;
}

}  // namespace

TEST(UdevRuleTest, OnlyTheCamerasOwnVideoAndButtonNodesAreGranted)
{
    const std::vector<Line> rules = Parse(Read(QStringLiteral(QUORVEL_TEST_SOURCE) + "/packaging/70-quorvel-camera.rules"));
    const Dev hubWithCameraId = {"usb", "usb_device", "1-2", "usb", {{"idVendor", "05e3"}, {"idProduct", "3d21"}}};
    std::vector<Case> cases = {
        {"a keyboard behind a hub with an accepted product id", Keyboard(UsbDevice("046d", "c31c"), {hubWithCameraId}), false},
        {"another vendor's keyboard with an accepted product id", Keyboard(UsbDevice("1234", "3d22"), {}), false},
        {"another camera behind a hub with an accepted product id", Video(UsbDevice("0c45", "6366")), false},
        {"a camera of a product id not accepted", Video(UsbDevice("0c45", "3d99")), false},
        {"the camera's joystick node", Button(UsbDevice("0c45", "3d21"), "js0"), false},
        {"the camera's mouse node", Button(UsbDevice("0c45", "3d21"), "mouse0"), false},
    };
    // the other camera really sits behind that hub
    cases[2].tree.insert(cases[2].tree.begin() + 3, hubWithCameraId);
    for (const QString& id : kDefaultProductIds) {
        cases.push_back({"an accepted camera's video node", Video(UsbDevice("0c45", id.toStdString())), true});
        cases.push_back({"an accepted camera's button node", Button(UsbDevice("0c45", id.toStdString())), true});
    }
    Check(rules, cases, "70-quorvel-camera.rules");
}

// The README's two lines for a site's own camera, of a known vendor.
TEST(UdevRuleTest, TheSiteRuleOfTheReadmeGrantsThatCameraAlone)
{
    QString local;
    for (const QString& l : Read(QStringLiteral(QUORVEL_TEST_SOURCE) + "/README.md").split('\n'))
        if (l.trimmed().startsWith(QStringLiteral("SUBSYSTEM==\"video4linux|input\"")))
            local += l.trimmed() + '\n';
    const std::vector<Line> rules = Parse(local);
    ASSERT_EQ(rules.size(), 2u);
    const Dev hubWithTheId = {"usb", "usb_device", "1-2", "usb", {{"idVendor", "05e3"}, {"idProduct", "3d41"}}};
    Check(rules,
          {
              {"the site's camera, video node", Video(UsbDevice("1a2b", "3d41")), true},
              {"the site's camera, button node", Button(UsbDevice("1a2b", "3d41")), true},
              {"another vendor's camera of that product id", Video(UsbDevice("0c45", "3d41")), false},
              {"a keyboard behind a hub of that product id", Keyboard(UsbDevice("046d", "c31c"), {hubWithTheId}), false},
              {"a keyboard of that vendor and product id", Keyboard(UsbDevice("1a2b", "3d41"), {}), false},
          },
          "README");
}
