// The Windows dialog resource against the one table of the window's controls:
// app/mervyx.rc as written, and the template a resource compiler makes of it.
#include "common/controls.h"
#include "tests/peers/work_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Checks the window's dialog resource twice against window_controls. One test reads the resource
// script as text lines and compares keywords, texts, coordinates and style names. The fixture
// compiles the same script with windres, cuts the result into resource entries, and its tests
// decode the dialog, version and icon bytes through a shared little-endian cursor. Both routes
// turn a control into its expected form with a pair of helpers, names for the script and bits for
// the template, so a new control kind or style has to be added to both.
std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    // For a string of blanks both searches give npos, so b is tested before the length is worked
    // out from e.
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Empty parts in front or in the middle are kept, so ", a" gives "" and "a". A separator at the
// very end adds no empty part, and an empty string gives no parts.
std::vector<std::string> split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep))
        parts.push_back(trim(part));
    return parts;
}

// A set, so the order in which the script writes its styles does not matter: "A | B" equals "B |
// A".
std::set<std::string> style_tokens(const std::string& expr)
{
    std::vector<std::string> parts = split(expr, '|');
    return {parts.begin(), parts.end()};
}

// The #defines of common/resource.h, as numbers.
std::map<std::string, int> resource_ids()
{
    std::map<std::string, int> ids;
    std::stringstream in(read_text(MERVYX_SOURCE_DIR "/common/resource.h"));
    std::string line;
    while (std::getline(in, line)) {
        std::stringstream words(line);
        std::string directive, name, value;
        words >> directive >> name >> value;
        if (directive != "#define" || value.empty())
            continue;
        if (value.front() == '(' && value.back() == ')')
            value = value.substr(1, value.size() - 2);
        ids[name] = std::stoi(value);
    }
    return ids;
}

// The lines of the resource script without comments and blank lines.
std::vector<std::string> script_lines()
{
    std::vector<std::string> lines;
    std::stringstream in(read_text(MERVYX_SOURCE_DIR "/app/mervyx.rc"));
    std::string line;
    while (std::getline(in, line)) {
        // The cut does not look at quotes, so a control's text in the script must not contain two
        // slashes.
        size_t comment = line.find("//");
        if (comment != std::string::npos)
            line.erase(comment);
        line = trim(line);
        if (!line.empty())
            lines.push_back(line);
    }
    // The test relies on blank lines being gone: it counts the lines between BEGIN and END as
    // controls.
    return lines;
}

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The alignment picks the keyword for static text; the other kinds ignore it.
std::string keyword_of(const control& c)
{
    switch (c.kind) {
    case control_kind::push_button: return "PUSHBUTTON";
    case control_kind::default_push_button: return "DEFPUSHBUTTON";
    case control_kind::group_box: return "GROUPBOX";
    case control_kind::static_text:
        return c.align == text_align::left ? "LTEXT" : c.align == text_align::center ? "CTEXT" : "RTEXT";
    }
    // Reached by a kind without a case above; the empty keyword then differs from whatever the
    // script line has.
    return "";
}

// The whole style of a control besides WS_CHILD and WS_VISIBLE.
std::set<std::string> styles_of(const control& c)
{
    std::set<std::string> s;
    switch (c.kind) {
    case control_kind::push_button: s = {"BS_PUSHBUTTON"}; break;
    case control_kind::default_push_button: s = {"BS_DEFPUSHBUTTON"}; break;
    case control_kind::group_box: s = {"BS_GROUPBOX"}; break;
    case control_kind::static_text:
        // Static text is expected to carry WS_GROUP in every case, and sunken is looked at for
        // this kind alone. style_bits follows the same two rules.
        s = {c.align == text_align::left     ? "SS_LEFT"
             : c.align == text_align::center ? "SS_CENTER"
                                             : "SS_RIGHT",
             "WS_GROUP"};
        if (c.sunken)
            s.insert("SS_SUNKEN");
        break;
    }
    // Outside the switch because a tab stop can go with any kind of control.
    if (c.tab_stop)
        s.insert("WS_TABSTOP");
    return s;
}

TEST(WindowsResourceScript, matches_the_control_table)
{
    std::vector<std::string> lines = script_lines();
    std::map<std::string, int> ids = resource_ids();
    ASSERT_EQ(ids.at("IDD_MAIN"), IDD_MAIN);

    // Gives the index of the first line that starts with head; rfind from position 0 tries that
    // one position. The blank at the end of heads such as "FONT " keeps a longer word from
    // matching.
    auto find = [&](const std::string& head) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].rfind(head, 0) == 0)
                return i;
        ADD_FAILURE() << "no line starting with " << head;
        return lines.size();
    };
    EXPECT_EQ(lines[find("LANGUAGE ")], "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US");
    EXPECT_EQ(lines[find("IDD_MAIN ")],
              "IDD_MAIN DIALOG 0, 0, " + std::to_string(window_width_du) + ", " + std::to_string(window_height_du));
    size_t style = find("STYLE ");
    // substr(6) drops "STYLE " so that the style names are left.
    EXPECT_EQ(style_tokens(lines[style].substr(6)),
              (std::set<std::string>{"WS_POPUP", "WS_VISIBLE", "WS_CAPTION", "WS_SYSMENU", "DS_MODALFRAME", "DS_CENTER",
                                     "DS_SETFONT"}));
    EXPECT_EQ(lines[find("CAPTION ")], "CAPTION " + quoted(std::string(window_title)));
    EXPECT_EQ(lines[find("FONT ")],
              "FONT " + std::to_string(window_font_points) + ", " + quoted(std::string(window_font)));

    size_t begin = find("BEGIN");
    size_t end = find("END");
    ASSERT_LT(begin, end);
    ASSERT_EQ(end - begin - 1, window_controls.size()) << "one line per control";
    for (size_t i = 0; i < window_controls.size(); i++) {
        const control& c = window_controls[i];
        const std::string& line = lines[begin + 1 + i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + ": " + line);
        // KEYWORD "text", id, x, y, w, h, style
        size_t open = line.find('"');
        // Without any quote open is npos, and npos + 1 wraps to 0: the second search finds nothing
        // either, and the assertion below ends the test before substr is called.
        size_t close = line.find('"', open + 1);
        ASSERT_NE(close, std::string::npos);
        EXPECT_EQ(trim(line.substr(0, open)), keyword_of(c));
        EXPECT_EQ(line.substr(open + 1, close - open - 1), c.text);
        // The rest of the line starts with the comma after the text, so field 0 is empty and the
        // id is field 1. Cutting the text off first keeps a comma inside it from shifting the
        // fields.
        std::vector<std::string> fields = split(line.substr(close + 1), ',');
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[0], "");
        // Checked first because at() throws on an unknown name; this way the failure shows the
        // name.
        ASSERT_TRUE(ids.count(fields[1])) << fields[1];
        EXPECT_EQ(ids.at(fields[1]), c.id);
        EXPECT_EQ(fields[2], std::to_string(c.x));
        EXPECT_EQ(fields[3], std::to_string(c.y));
        EXPECT_EQ(fields[4], std::to_string(c.w));
        EXPECT_EQ(fields[5], std::to_string(c.h));
        EXPECT_EQ(style_tokens(fields[6]), styles_of(c));
    }
}

// ---------------------------------------------------------------------------
// The compiled template: what the dialog manager actually reads.

constexpr std::uint32_t ws_popup = 0x80000000, ws_visible = 0x10000000, ws_caption = 0x00C00000,
                        ws_sysmenu = 0x00080000, ws_child = 0x40000000, ws_group = 0x00020000, ws_tabstop = 0x00010000,
                        ds_setfont = 0x40, ds_modalframe = 0x80, ds_center = 0x800;
// bs_pushbutton and ss_left are 0, so these two show in the template as the absence of the other
// type bits.
constexpr std::uint32_t bs_pushbutton = 0, bs_defpushbutton = 1, bs_groupbox = 7;
constexpr std::uint32_t ss_left = 0, ss_center = 1, ss_right = 2, ss_sunken = 0x1000;
// Ordinals of the predefined window classes. reader::name gives them in decimal, so a button reads
// as "#128" and a static as "#130".
constexpr std::uint16_t button_class = 0x0080, static_class = 0x0082;

// The counterpart of styles_of in bits, with the child and visible bits that styles_of leaves out.
// A sunken, left-aligned text without a tab stop gives 0x40000000 | 0x10000000 | 0x00020000 |
// 0x1000 = 0x50021000.
std::uint32_t style_bits(const control& c)
{
    std::uint32_t s = ws_child | ws_visible | (c.tab_stop ? ws_tabstop : 0);
    switch (c.kind) {
    case control_kind::push_button: return s | bs_pushbutton;
    case control_kind::default_push_button: return s | bs_defpushbutton;
    case control_kind::group_box: return s | bs_groupbox;
    case control_kind::static_text:
        return s | ws_group | (c.sunken ? ss_sunken : 0) |
               (c.align == text_align::left     ? ss_left
                : c.align == text_align::center ? ss_center
                                                : ss_right);
    }
    return 0;
}

// Reads little-endian fields of a resource file, failing the test on a short one.
struct reader {
    // A reference, so the string must outlive the reader.
    const std::string& data;
    // Offset of the next byte to read. Callers also set it directly to skip fields or jump to the
    // end of a block.
    size_t at;

    // Takes up to 4 bytes, lowest first: 09 04 gives 0x0409. On short data it moves to the end and
    // returns 0, which also ends the loop in name().
    std::uint32_t u(int bytes)
    {
        if (at + static_cast<size_t>(bytes) > data.size()) {
            ADD_FAILURE() << "template ends early";
            at = data.size();
            return 0;
        }
        std::uint32_t v = 0;
        // The step through unsigned char stops sign extension: a byte 0x80 held in a signed char
        // would otherwise set the upper bits of v too.
        for (int i = 0; i < bytes; i++)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
        at += static_cast<size_t>(bytes);
        return v;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u(2)); }
    std::int16_t s16() { return static_cast<std::int16_t>(u16()); }
    // Rounds up to a multiple of 4, so 5 becomes 8 and 8 stays. It counts from the start of data,
    // so data has to begin on a boundary of the format, as each resource body does.
    void align4() { at = (at + 3) & ~size_t{3}; }
    // A name or an ordinal: an ordinal is given as "#<number>".
    std::string name()
    {
        if (u16() == 0xFFFF)
            return "#" + std::to_string(u16());
        // The value was no ordinal mark but the first character of the text, or the closing zero
        // of an empty one, so it is read again.
        at -= 2;
        std::string text;
        for (std::uint16_t ch = u16(); ch != 0 && at < data.size(); ch = u16())
            text += static_cast<char>(ch);  // the texts here are plain ASCII
        return text;
    }
};

// The MinGW-w64 resource compiler: the one found when the build was
// configured, else the one on the PATH now (`make windows` installs it after
// the Linux build may have been configured).
std::string find_windres()
{
    // An empty or outdated configured path falls through to the search of PATH.
    std::string configured = MERVYX_WINDRES;
    if (!configured.empty() && access(configured.c_str(), X_OK) == 0)
        return configured;
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        std::string candidate = dir + "/x86_64-w64-mingw32-windres";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// One entry of the compiled file, with type and name in the form reader::name returns, so find can
// compare them as strings.
struct resource {
    std::string type;  // "#<number>" for the standard types
    std::string name;
    std::uint16_t language;
    std::string body;
};

// app/mervyx.rc compiled as the Windows build compiles it, and its resources
// in file order.
class WindowsResource : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::string windres = find_windres();
        if (windres.empty()) {
            // CI installs MinGW-w64 (make windows) and sets this: there the test runs.
            if (std::getenv("MERVYX_REQUIRE_WINDOWS") != nullptr)
                FAIL() << "no MinGW-w64 resource compiler x86_64-w64-mingw32-windres on the PATH";
            // Skipping, like a fatal failure, in SetUp keeps the test body from running without
            // resources.
            GTEST_SKIP() << "no MinGW-w64 resource compiler (make windows installs it)";
        }
        // ctest runs each case in a process of its own, several at once: one
        // file each, or a case reads another's half-written file.
        std::string out = testing::TempDir() + "mervyx_resource_test." + std::to_string(getpid()) + ".res";
        // The script takes its ids from platform/, its icon from app/ and its
        // version header from the build folder.
        std::string command = "'" + windres +
                              "' -O res -I '" MERVYX_SOURCE_DIR "' -I '" MERVYX_SOURCE_DIR
                              "/app' -I '" MERVYX_BINARY_DIR "/app' '" MERVYX_SOURCE_DIR "/app/mervyx.rc' '" +
                              out + "'";
        // The path is printed with the command on failure; on success the output is read into data
        // at once, so the file can be removed before parsing.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        data = read_text(out);
        std::remove(out.c_str());

        // Resource headers: sizes, type, name, then flags and language.
        reader r{data, 0};
        // Both size fields need 8 bytes; fewer left over at the end are not another entry.
        while (r.at + 8 <= data.size()) {
            size_t start = r.at;
            std::uint32_t body_size = r.u(4);
            std::uint32_t header_size = r.u(4);
            resource res;
            res.type = r.name();
            res.name = r.name();
            r.align4();
            r.u(4);   // data version
            r.u16();  // memory flags
            res.language = r.u16();
            // Guards the substr and the jump below against sizes that point past the file. The
            // header size counts from the start of the entry, its two size fields included.
            ASSERT_LE(start + header_size + body_size, data.size());
            res.body = data.substr(start + header_size, body_size);
            if (res.type != "#0")  // the empty first entry that marks a 32-bit resource file
                resources.push_back(res);
            // Jumps by the stated sizes, whatever part of the header was read. An entry at 32 with
            // a header of 32 and a body of 50 ends at 114, and the next one starts at 116.
            r.at = start + header_size + body_size;
            r.align4();
        }
    }

    // The pointer points into resources, so it holds as long as that vector is not changed; SetUp
    // alone fills it.
    const resource* find(const std::string& type, const std::string& name)
    {
        for (const resource& res : resources)
            if (res.type == type && res.name == name)
                return &res;
        return nullptr;
    }

    std::string data;
    std::vector<resource> resources;
};

TEST_F(WindowsResource, compiled_template_holds_the_exact_styles)
{
    const resource* dialog = find("#5", "#" + std::to_string(IDD_MAIN));
    ASSERT_NE(dialog, nullptr) << "no dialog " << IDD_MAIN << " in the compiled resources";
    EXPECT_EQ(dialog->language, 0x0409) << "English (United States)";

    // The reads below must follow the template's field order exactly, since each one moves the
    // cursor for the next.
    reader t{dialog->body, 0};
    EXPECT_EQ(t.u(4), ws_popup | ws_visible | ws_caption | ws_sysmenu | ds_modalframe | ds_center | ds_setfont);
    EXPECT_EQ(t.u(4), 0u) << "extended style";
    ASSERT_EQ(t.u16(), window_controls.size());
    // The dialog's x and y are read past here; the script test compares them.
    t.s16();
    t.s16();
    EXPECT_EQ(t.s16(), window_width_du);
    EXPECT_EQ(t.s16(), window_height_du);
    EXPECT_EQ(t.name(), "") << "menu";
    EXPECT_EQ(t.name(), "") << "the standard dialog class";
    EXPECT_EQ(t.name(), window_title);
    // The font size and name are in the template because DS_SETFONT is among the styles.
    EXPECT_EQ(t.u16(), window_font_points);
    EXPECT_EQ(t.name(), window_font);
    for (size_t i = 0; i < window_controls.size(); i++) {
        const control& c = window_controls[i];
        SCOPED_TRACE("control " + std::to_string(i + 1) + ": " + std::string(c.text));
        // Each control starts on a 4-byte boundary, while the texts before it can end on any even
        // offset.
        t.align4();
        EXPECT_EQ(t.u(4), style_bits(c));
        EXPECT_EQ(t.u(4), 0u) << "extended style";
        EXPECT_EQ(t.s16(), c.x);
        EXPECT_EQ(t.s16(), c.y);
        EXPECT_EQ(t.s16(), c.w);
        EXPECT_EQ(t.s16(), c.h);
        // The id is stored in 16 bits, so an id of -1 is expected as 65535.
        EXPECT_EQ(t.u16(), static_cast<std::uint16_t>(c.id));
        // Group boxes belong to the button class too, so static text is the one exception.
        bool button = c.kind != control_kind::static_text;
        EXPECT_EQ(t.name(), "#" + std::to_string(button ? button_class : static_class));
        EXPECT_EQ(t.name(), c.text);
        EXPECT_EQ(t.u16(), 0u) << "creation data";
    }
    EXPECT_LE(t.at, dialog->body.size());
}

// A version resource is a tree of blocks: length, value length, type (1 for
// text), a key, then the value and the children, each on a 4-byte boundary.
// Collects the text values by key ("StringFileInfo/040904B0/ProductName").
void walk_version(reader& r, size_t end, const std::string& path, std::map<std::string, std::string>* texts,
                  std::string* fixed)
{
    // end is an offset into the whole body, not a length. A block needs 6 bytes for its three
    // leading numbers; less than that is padding.
    while (r.at + 6 <= end) {
        size_t start = r.at;
        std::uint16_t length = r.u16();
        std::uint16_t value_length = r.u16();
        std::uint16_t type = r.u16();
        std::string key = r.name();
        r.align4();
        // A zero length would bring the loop back to the same block for ever, and a length past
        // end would let a child run out of its parent.
        if (length == 0 || start + length > end) {
            ADD_FAILURE() << "bad block length under " << path;
            return;
        }
        std::string here = path.empty() ? key : path + "/" + key;
        if (type == 1 && value_length > 0) {
            std::string text = r.name();  // value_length counts the closing NUL
            (*texts)[here] = text;
        } else if (value_length > 0) {
            if (key == "VS_VERSION_INFO")
                *fixed = r.data.substr(r.at, value_length);
            // For a binary value the length is in bytes, so it can be added to the offset as it
            // is.
            r.at += value_length;
        }
        r.align4();
        // What remains up to the block's end is its children; a block without any returns at once.
        walk_version(r, start + length, here, texts, fixed);
        // Sets the cursor by the block's own length, so a child that stopped early does not shift
        // the blocks after it.
        r.at = start + length;
        r.align4();
    }
}

TEST_F(WindowsResource, compiled_version_names_the_product_and_the_project_version)
{
    const resource* version = find("#16", "#1");
    ASSERT_NE(version, nullptr) << "no version resource";
    reader r{version->body, 0};
    std::map<std::string, std::string> texts;
    std::string fixed;
    walk_version(r, version->body.size(), "", &texts, &fixed);
    const std::string strings = "VS_VERSION_INFO/StringFileInfo/040904B0/";
    // A missing key makes operator[] return an empty string, which fails these comparisons just as
    // a wrong text does.
    EXPECT_EQ(texts[strings + "ProductName"], "mervyx");
    EXPECT_EQ(texts[strings + "ProductVersion"], MERVYX_VERSION);
    EXPECT_EQ(texts[strings + "FileVersion"], MERVYX_VERSION);
    EXPECT_EQ(texts[strings + "OriginalFilename"], "mervyx.exe");
    EXPECT_NE(texts[strings + "FileDescription"], "");

    // The numbers: a signature, then file and product version as major << 16 | minor, patch << 16 | 0.
    ASSERT_GE(fixed.size(), 24u) << "no fixed file information";
    // The six reads of 4 bytes below use the 24 bytes asserted above.
    reader f{fixed, 0};
    EXPECT_EQ(f.u(4), 0xFEEF04BDu);
    f.u(4);
    int major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(MERVYX_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    // Version 1.4.2 gives high 0x00010004 and low 0x00020000.
    std::uint32_t high = static_cast<std::uint32_t>(major) << 16 | static_cast<std::uint32_t>(minor);
    std::uint32_t low = static_cast<std::uint32_t>(patch) << 16;
    EXPECT_EQ(f.u(4), high) << "file version";
    EXPECT_EQ(f.u(4), low);
    EXPECT_EQ(f.u(4), high) << "product version";
    EXPECT_EQ(f.u(4), low);
}

// The icon group names one image per size; each is there as an icon resource.
TEST_F(WindowsResource, compiled_icon_has_every_size_of_the_artwork)
{
    const resource* group = find("#14", "#" + std::to_string(IDI_MERVYX));
    ASSERT_NE(group, nullptr) << "no icon group " << IDI_MERVYX;
    EXPECT_EQ(resources.front().type, "#3") << "the icon comes first, so the shell shows it for the file";
    reader g{group->body, 0};
    EXPECT_EQ(g.u16(), 0u);
    EXPECT_EQ(g.u16(), 1u) << "an icon, not a cursor";
    int count = g.u16();
    std::set<int> sizes;
    for (int i = 0; i < count; i++) {
        int width = static_cast<int>(g.u(1)), height = static_cast<int>(g.u(1));
        g.at += 2 + 2 + 2 + 4;  // colours, reserved, planes, bits per pixel, byte count
        std::uint16_t id = g.u16();
        EXPECT_EQ(width, height);
        // The size is stored in one byte, where 0 stands for 256. Several images of one size merge
        // in the set.
        sizes.insert(width == 0 ? 256 : width);
        const resource* image = find("#3", "#" + std::to_string(id));
        ASSERT_NE(image, nullptr) << "icon image " << id;
        // One bit per pixel is the lower bound: more than 32 bytes for 16 x 16, more than 288 for
        // 48 x 48.
        EXPECT_GT(image->body.size(), static_cast<size_t>(width * height / 8)) << "no pixels for " << width;
    }
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48}));
}

}  // namespace
