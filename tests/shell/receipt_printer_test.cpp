// The receipt printer's parts: ESC/POS encoding, the drawn receipt, the
// settings, and the transports against fake printers (a TCP listener, a
// file, a stand-in lp).
#include "receipt_printer.hpp"
#include "bridge_channel.hpp"
#include "drawer_log.hpp"
#include "escpos.hpp"
#include "printer_transport.hpp"
#include "receipt_printer_settings.hpp"
#include "receipt_render.hpp"
#include "web_view.hpp"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

namespace tarvik {
namespace {

using escpos::Bytes;

// The needle has to appear as one unbroken run of bytes. Callers pass whole commands or their
// first bytes, so bytes that are present but scattered do not count as a match.
bool contains(const Bytes &haystack, const Bytes &needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// Gives the offset of the first match, or -1 when there is none. The result is signed so that -1
// fails the order checks made with it: a missing pulse is not greater than 0, and a missing raster
// header is not after the pulse.
std::ptrdiff_t find(const Bytes &haystack, const Bytes &needle) {
    const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    return at == haystack.end() ? -1 : at - haystack.begin();
}

// Rows with any ink between top and bottom (exclusive).
int inked_rows(const escpos::Bitmap &image, int top = 0, int bottom = -1) {
    // A negative bottom means the full height, because a default argument cannot read the image
    // parameter.
    if (bottom < 0) bottom = image.height;
    int rows = 0;
    for (int y = top; y < bottom; ++y) {
        // Rows are packed end to end, so row y starts at y times the row's byte count; at 576 dots
        // a row is 72 bytes and row 2 starts at byte 144.
        const auto first = image.bits.begin() + y * image.row_bytes();
        // A row adds one however many of its bytes hold ink, so the result is a count of rows and
        // not of dots.
        rows += std::any_of(first, first + image.row_bytes(), [](std::uint8_t b) { return b != 0; }) ? 1 : 0;
    }
    return rows;
}

// What text holds depends on the kind: the words of a Text block, the left column of a Row, the
// data of a Qr. Fields not set here keep the defaults of ReceiptBlock.
ReceiptBlock block_of(ReceiptBlock::Kind kind, const std::string &text = {}, const std::string &right = {}) {
    ReceiptBlock block;
    block.kind = kind;
    block.text = text;
    block.right = right;
    return block;
}

ReceiptBlock text_block(const std::string &text, TextSize size = TextSize::Normal) {
    ReceiptBlock block = block_of(ReceiptBlock::Kind::Text, text);
    block.size = size;
    return block;
}

// Builds a heading, a rule, the given number of rows and a QR code, so 5 lines make 8 blocks.
// Cause and sale stay unset; tests about the drawer's memory fill them in themselves.
ReceiptDocument sample_receipt(int lines, bool drawer) {
    ReceiptDocument receipt;
    receipt.drawer = drawer;
    receipt.blocks.push_back(text_block("TEST SHOP", TextSize::Large));
    receipt.blocks.push_back(block_of(ReceiptBlock::Kind::Rule));
    for (int i = 0; i < lines; ++i) {
        receipt.blocks.push_back(block_of(ReceiptBlock::Kind::Row, "Item " + std::to_string(i + 1), "₦12.30"));
    }
    receipt.blocks.push_back(block_of(ReceiptBlock::Kind::Qr, "4f0c2a7e-1f1b-4b8e-9a56-5c1c3b1e2d10"));
    return receipt;
}

// The command is ESC p, a pin selector (0 for pin 2, 1 for pin 5), then the on and off times
// halved: 50 ms gives 25 or 0x19, and 500 ms gives 250 or 0xFA. The last case, 510 ms, gives 255,
// the most one byte can carry.
TEST(EscPos, DrawerPulseNamesThePinAndTimesInTwoMillisecondUnits) {
    const struct {
        int pin, on, off;
        Bytes expected;
    } cases[] = {
        {2, 50, 500, {0x1B, 0x70, 0x00, 0x19, 0xFA}},
        {5, 100, 200, {0x1B, 0x70, 0x01, 0x32, 0x64}},
        {2, 0, 510, {0x1B, 0x70, 0x00, 0x00, 0xFF}},
    };
    for (const auto &c : cases) EXPECT_EQ(escpos::drawer_pulse(c.pin, c.on, c.off), c.expected) << c.pin << " " << c.on;
}

TEST(EscPos, RasterGoesInBandsWithWidthInBytesAndRowsLittleEndian) {
    // 576 dots are 72 bytes a row, so 300 rows make 21600 bytes of image. The height is not a
    // multiple of 128, which forces a shorter last band.
    escpos::Bitmap image{576, 300, Bytes(576 / 8 * 300, 0xAA)};
    const Bytes out = escpos::raster(image);
    // 128 + 128 + 44 rows, each band's header then its rows.
    const int band_heights[] = {128, 128, 44};
    // Offset of the band header expected next. Each round moves it past 8 header bytes and the
    // band's rows, so the first band, 8 + 72 * 128 = 9224 bytes, puts the second header at 9224.
    size_t at = 0;
    for (const int rows : band_heights) {
        // This must stop the test when it fails, since the next check builds iterators up to at +
        // 8 and would run past the end of a short output.
        ASSERT_LT(at + 8, out.size());
        EXPECT_EQ(Bytes(out.begin() + at, out.begin() + at + 8),
                  (Bytes{0x1D, 0x76, 0x30, 0x00, 72, 0, static_cast<std::uint8_t>(rows), 0}));
        at += 8 + 72 * rows;
    }
    // Ending exactly here, at 21600 + 3 * 8 = 21624 bytes, shows that no row was lost at a band
    // border and nothing trails the last band.
    EXPECT_EQ(at, out.size());
}

// The order matters to the customer and to the drawer's bookkeeping: with the pulse ahead of the
// image, the drawer opens without waiting for the paper, and a job that stalls later has already
// delivered it.
TEST(EscPos, AReceiptJobInitialisesPulsesBeforeTheImageFeedsAndCuts) {
    escpos::Bitmap image{384, 10, Bytes(48 * 10, 0)};
    escpos::JobOptions cash;
    cash.drawer = true;
    const Bytes job = escpos::receipt_job(image, cash);
    EXPECT_EQ(find(job, {0x1B, 0x40}), 0);
    // Only the drawer flag was set, so these bytes also pin the default options: pin 2, 50 ms on
    // and 500 ms off.
    const auto pulse = find(job, {0x1B, 0x70, 0x00, 0x19, 0xFA});
    const auto raster = find(job, {0x1D, 0x76, 0x30, 0x00});
    ASSERT_GT(pulse, 0);
    EXPECT_LT(pulse, raster);
    // The pulse begins after the two bytes of ESC @ and is five long, so it ends at 7. The
    // transport test compares the bytes a printer took with this same constant to tell whether the
    // pulse arrived.
    EXPECT_EQ(static_cast<size_t>(pulse) + 5, escpos::drawer_pulse_end);
    EXPECT_EQ(escpos::drawer_job(2, 50, 500).size(), escpos::drawer_pulse_end);
    // The cut has to be the last three bytes, or the paper would be cut before everything is
    // printed.
    EXPECT_EQ(Bytes(job.end() - 3, job.end()), (Bytes{0x1D, 0x56, 0x01}));

    escpos::JobOptions card;
    card.cut = false;
    const Bytes plain = escpos::receipt_job(image, card);
    // The image is all zero bytes, so these pairs cannot turn up by chance in its rows; finding
    // one would mean a real command.
    EXPECT_FALSE(contains(plain, {0x1B, 0x70}));
    EXPECT_FALSE(contains(plain, {0x1D, 0x56}));
}

// In each case n is the number sent with DLE EOT: 2 asks about the cover and the paper end, 4
// about the paper sensors. A valid answer has fixed bits, 0x12 when nothing else is set. 0x16 adds
// the cover bit, 0x32 the paper-out bit, and for n = 4 the bits 0x0C mean low and 0x60 mean out.
TEST(EscPos, StatusBytesTellPaperOutCoverOpenAndPaperLow) {
    const struct {
        std::uint8_t n, answer;
        bool valid, cover, out, low;
        const char *fault;
    } cases[] = {
        {2, 0x12, true, false, false, false, nullptr},
        {2, 0x16, true, true, false, false, "Printer cover open"},
        {2, 0x32, true, false, true, false, "Printer out of paper"},
        {4, 0x1E, true, false, false, true, nullptr},
        {4, 0x72, true, false, true, false, "Printer out of paper"},
        {2, 0x00, false, false, false, false, nullptr},  // not a status byte
        {2, 0x93, false, false, false, false, nullptr},
    };
    for (const auto &c : cases) {
        // A new status for each case, because the reader fills in the one it is given. The two
        // invalid bytes must leave every flag false.
        escpos::PrinterStatus status;
        EXPECT_EQ(escpos::read_status_byte(c.n, c.answer, status), c.valid) << int(c.answer);
        EXPECT_EQ(status.cover_open, c.cover) << int(c.answer);
        EXPECT_EQ(status.paper_out, c.out) << int(c.answer);
        EXPECT_EQ(status.paper_low, c.low) << int(c.answer);
        const auto fault = escpos::status_fault(status);
        // No fault and a null in the table both become the empty text here. Low paper is reported
        // in the status but is not a fault, as the 0x1E case shows, so it does not stop a print.
        EXPECT_EQ(fault.value_or(""), c.fault == nullptr ? "" : c.fault);
    }
}

TEST(ReceiptRender, IsAsWideAsThePaperWithInkInTheReceiptsRows) {
    for (const auto &[mm, dots] : {std::pair{80, 576}, std::pair{58, 384}}) {
        const escpos::Bitmap image = render_receipt(sample_receipt(5, false), escpos::printable_dots(mm));
        EXPECT_EQ(image.width, dots);
        // The rows carry no padding: 384 dots take 48 bytes and 576 take 72, which is the width
        // the raster header announces.
        EXPECT_EQ(image.bits.size(), static_cast<size_t>(dots / 8 * image.height));
        // A third of the rows is a loose bound on purpose: it catches a blank or mostly blank
        // image without depending on the exact metrics of the installed fonts.
        EXPECT_GT(inked_rows(image), image.height / 3) << mm;
        EXPECT_EQ(inked_rows(image, 0, 4), 0) << "a clean top margin";
    }
    const escpos::Bitmap longer = render_receipt(sample_receipt(60, false), 576);
    const escpos::Bitmap shorter = render_receipt(sample_receipt(5, false), 576);
    // The two receipts differ by 55 rows, so at more than 20 dots a row the longer one must gain
    // over 1100 dots in height.
    EXPECT_GT(longer.height, shorter.height + 55 * 20) << "every line takes paper";
    ReceiptDocument no_qr = sample_receipt(5, false);
    // The third argument turns the QR code off. The document still has its Qr block, so the
    // smaller height shows that the renderer left it out.
    EXPECT_LT(render_receipt(no_qr, 576, false).height, shorter.height);
}

TEST(ReceiptRender, PrintsCyrillicGreekCjkAndArabicWithTheInstalledFonts) {
    const std::string names[] = {"Молоко 1 л", "Ελαιόλαδο", "绿茶 お茶 녹차", "قهوة"};
    for (const std::string &name : names) {
        // Ink alone would not prove that a script is covered, since a placeholder box leaves ink
        // too, so missing glyphs are counted separately. The result depends on the fonts of the
        // machine that runs the test.
        EXPECT_EQ(missing_glyphs(name), 0) << name << ": no font covers it";
        ReceiptDocument receipt;
        receipt.blocks.push_back(text_block(name));
        const escpos::Bitmap image = render_receipt(receipt, 576);
        EXPECT_GT(inked_rows(image), 10) << name;
    }
}

TEST(ReceiptRender, ReadsThePagesBlocksAndRefusesWhatIsNotAReceipt) {
    const auto receipt = parse_receipt_document(
        R"({"drawer": true, "blocks": [{"type": "text", "text": "Shop", "align": "center", "bold": true, "size": "large"},
            {"type": "row", "left": "TOTAL:", "right": "₦5.00"}, {"type": "rule", "style": "solid"},
            {"type": "qr", "data": "tx-1"}, {"type": "sparkles"}, 7]})",
        nullptr);
    ASSERT_TRUE(receipt);
    EXPECT_TRUE(receipt->drawer);
    // The array holds six entries; the unknown type and the bare number are dropped without
    // failing the rest. The count is asserted because the lines below index up to block 3.
    ASSERT_EQ(receipt->blocks.size(), 4u) << "unknown blocks are skipped";
    EXPECT_EQ(receipt->blocks[0].align, TextAlign::Center);
    EXPECT_TRUE(receipt->blocks[0].bold);
    EXPECT_EQ(receipt->blocks[1].right, "₦5.00");
    EXPECT_FALSE(receipt->blocks[2].dashed);
    // The data of a QR block is kept in text, the same field the words of a text block use.
    EXPECT_EQ(receipt->blocks[3].text, "tx-1");
    for (const char *bad : {"[]", "nope", R"({"blocks": 3})", "{}"}) {
        // Each case starts from a null error, as GLib expects of an error pointer that is passed
        // in, and clears it at the end.
        GError *error = nullptr;
        EXPECT_FALSE(parse_receipt_document(bad, &error)) << bad;
        EXPECT_NE(error, nullptr);
        g_clear_error(&error);
    }
    const std::string many = "{\"blocks\": [" + [] {
        std::string list;
        // The loop runs up to and including the limit, so it builds one block too many: the
        // smallest document that must be refused. The comma is left out before the first entry to
        // keep the JSON valid, so the refusal cannot come from a syntax error.
        for (size_t i = 0; i <= max_receipt_blocks; ++i) list += std::string(i ? "," : "") + "{\"type\":\"gap\"}";
        return list;
    }() + "]}";
    EXPECT_FALSE(parse_receipt_document(many, nullptr)) << "a runaway receipt is refused";
}

TEST(ReceiptPrinterBridge, IsOnTheBridgeOnlyWhenAPrinterIsSet) {
    const Identity identity{"Tarvik-POS", "1.0.0", "com.tarvikpos.pointofsale"};
    // Without settings the script does not mention the printer at all, so a page can tell from the
    // missing entry that there is none.
    EXPECT_EQ(bridge_script(identity).find("receiptPrinter"), std::string::npos) << "no printer, no change";
    ReceiptPrinterSettings settings;
    ASSERT_TRUE(set_printer_uri(settings, "tcp://127.0.0.1", nullptr));
    settings.paper_width_mm = 58;
    const std::string script = bridge_script(identity, settings);
    EXPECT_NE(script.find("receiptPrinter: "), std::string::npos);
    EXPECT_NE(script.find("paperWidth: 58"), std::string::npos);
    EXPECT_NE(script.find("messageHandlers.tarvikReceiptPrinter"), std::string::npos);
}

TEST(PrinterSettings, ParsesEveryKindOfAddress) {
    const struct {
        const char *uri;
        PrinterKind kind;
        const char *where;
        int port;
    } cases[] = {
        {"tcp://192.168.1.50", PrinterKind::Tcp, "192.168.1.50", 9100},
        {"tcp://printer.local:9101/", PrinterKind::Tcp, "printer.local", 9101},
        {"tcp://[::1]:9102", PrinterKind::Tcp, "::1", 9102},
        {"usb:/dev/usb/lp0", PrinterKind::Usb, "/dev/usb/lp0", 0},
        {"cups:Receipt_80", PrinterKind::Cups, "Receipt_80", 0},
        {"file:/tmp/receipts.bin", PrinterKind::File, "/tmp/receipts.bin", 0},
        {"file:///tmp/receipts.bin", PrinterKind::File, "/tmp/receipts.bin", 0},
    };
    for (const auto &c : cases) {
        const auto address = parse_printer_uri(c.uri, nullptr);
        ASSERT_TRUE(address) << c.uri;
        EXPECT_EQ(address->kind, c.kind) << c.uri;
        // Each kind of address fills a different field, so the one to compare is chosen by kind;
        // USB devices and files share path.
        const std::string where = c.kind == PrinterKind::Tcp    ? address->host
                                  : c.kind == PrinterKind::Cups ? address->queue
                                                                : address->path;
        EXPECT_EQ(where, c.where);
        if (c.port != 0) {
            EXPECT_EQ(address->port, c.port);
        }
    }
    // The ports 0 and 70000 lie outside 1 to 65535, and device and file paths must be absolute.
    // Queue names with a leading dash or a space are refused; the name later becomes an argument
    // of lp.
    for (const char *bad : {"tcp://", "tcp://host:0", "tcp://host:70000", "tcp://host:x", "usb:lp0", "file:relative",
                            "cups:", "cups:-d evil", "cups:a b", "http://printer", "/dev/usb/lp0"}) {
        GError *error = nullptr;
        EXPECT_FALSE(parse_printer_uri(bad, &error)) << bad;
        ASSERT_NE(error, nullptr) << bad;
        // The message has to quote the address as it was given, so that whoever set it can find
        // the mistake.
        EXPECT_NE(std::string(error->message).find(bad), std::string::npos) << error->message;
        g_clear_error(&error);
    }
}

TEST(PrinterSettings, ComeFromTheDataDirectoryWithOptionsOverThem) {
    // The automatic cleanup frees only the string with the name. The directory itself is removed
    // at the end of the test, after its file, because g_rmdir takes only an empty directory.
    g_autofree gchar *dir = g_dir_make_tmp("tarvik-receipt-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    // Receives the arguments that are not about the printer, so that another part of the program
    // can read them.
    std::vector<std::string> rest;
    auto defaults = receipt_printer_settings_for(dir, {}, rest, nullptr);
    ASSERT_TRUE(defaults) << "no file: no printer, nothing else changes";
    EXPECT_FALSE(defaults->configured());
    EXPECT_EQ(defaults->paper_width_mm, 80);
    EXPECT_EQ(defaults->drawer_pin, 2);

    const std::string path = receipt_printer_settings_path(dir);
    ASSERT_TRUE(g_file_set_contents(path.c_str(),
                                    "[Receipt printer]\nuri=tcp://10.0.0.9\npaper-width=58\ndrawer-pin=5\n"
                                    "pulse-on-ms=100\npulse-off-ms=200\ncut=false\n",
                                    -1, nullptr));
    auto stored = receipt_printer_settings_for(dir, {"--automation"}, rest, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->uri, "tcp://10.0.0.9");
    EXPECT_EQ(stored->paper_width_mm, 58);
    EXPECT_EQ(stored->drawer_pin, 5);
    EXPECT_EQ(stored->pulse_on_ms, 100);
    EXPECT_FALSE(stored->cut);
    EXPECT_EQ(rest, std::vector<std::string>{"--automation"}) << "other arguments are left alone";

    rest.clear();
    // Options replace the stored values one by one and not as a set: the pin is not among them, so
    // it stays 5 from the file, while width, pulse and cut change.
    auto overridden = receipt_printer_settings_for(
        dir, {"--receipt-printer", "file:/tmp/x", "--paper-width", "80", "--drawer-pulse", "60,400", "--cut"}, rest,
        nullptr);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->uri, "file:/tmp/x");
    EXPECT_EQ(overridden->paper_width_mm, 80);
    EXPECT_EQ(overridden->drawer_pin, 5);
    EXPECT_EQ(overridden->pulse_on_ms, 60);
    EXPECT_TRUE(overridden->cut);

    // Widths other than 58 and 80 and pins other than 2 and 5 are errors. An on time of 600 ms
    // would be 300 units of two milliseconds, more than a byte holds. A pulse needs both its
    // times, and an option at the end of the list still needs its value.
    const std::vector<std::vector<std::string>> bad = {{"--paper-width", "76"},      {"--drawer-pin", "3"},
                                                       {"--drawer-pulse", "600,10"}, {"--drawer-pulse", "50"},
                                                       {"--receipt-printer", "lp0"}, {"--receipt-printer"}};
    for (const auto &args : bad) {
        GError *error = nullptr;
        EXPECT_FALSE(receipt_printer_settings_for(dir, args, rest, &error)) << args[0];
        EXPECT_NE(error, nullptr);
        g_clear_error(&error);
    }
    // A width that is not a number must fail loudly; falling back to 80 would print receipts too
    // wide for 58 mm paper.
    ASSERT_TRUE(g_file_set_contents(path.c_str(), "[Receipt printer]\npaper-width=wide\n", -1, nullptr));
    GError *error = nullptr;
    EXPECT_FALSE(receipt_printer_settings_for(dir, {}, rest, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("paper-width"), std::string::npos);
    g_clear_error(&error);
    g_remove(path.c_str());
    g_rmdir(dir);
}

TEST(PrinterSettings, HoldTheAddressParsedOnceFromTheIniOrTheOptions) {
    g_autofree gchar *dir = g_dir_make_tmp("tarvik-receipt-XXXXXX", nullptr);
    const std::string path = receipt_printer_settings_path(dir);
    std::vector<std::string> rest;
    // The spaces around the equals sign and after the address are deliberate: the parsed path must
    // come out without them. The two switches are written as 0 and as false, and both must read as
    // off.
    ASSERT_TRUE(g_file_set_contents(path.c_str(), "[Receipt printer]\nuri = usb:/dev/usb/lp1 \ncut=0\nqr=false\n", -1,
                                    nullptr));
    auto stored = receipt_printer_settings_for(dir, {}, rest, nullptr);
    ASSERT_TRUE(stored && stored->address);
    EXPECT_EQ(stored->address->kind, PrinterKind::Usb);
    EXPECT_EQ(stored->address->path, "/dev/usb/lp1");
    EXPECT_FALSE(stored->cut);
    EXPECT_FALSE(stored->qr);

    // Mixes both ways of giving a value, joined with an equals sign and as the next argument. The
    // bare --qr turns on what the file turned off.
    auto optioned = receipt_printer_settings_for(
        dir, {"--paper-width=58", "--receipt-printer=cups:Receipts", "--drawer-pulse", "10,20", "--qr"}, rest, nullptr);
    ASSERT_TRUE(optioned && optioned->address);
    EXPECT_EQ(optioned->address->kind, PrinterKind::Cups) << "the option's address, not the file's";
    EXPECT_EQ(optioned->address->queue, "Receipts");
    EXPECT_EQ(optioned->paper_width_mm, 58);
    EXPECT_EQ(optioned->pulse_off_ms, 20);
    EXPECT_TRUE(optioned->qr);

    // Every value that does not read is an error naming its key; none falls back.
    const std::pair<const char *, const char *> bad_files[] = {
        {"[Receipt printer]\ncut=maybe\n", "cut"},
        {"[Receipt printer]\ndrawer-pin=2x\n", "drawer-pin"},
        {"[Receipt printer]\nuri=tcp://printer:x\n", "tcp://printer:x"},
        {"[Receipt printer]\nuri=lp0\n", "uri"},
    };
    // The second item is the text the message must contain. For an address with a bad port that is
    // the address itself, for the others the key.
    for (const auto &[contents, named] : bad_files) {
        ASSERT_TRUE(g_file_set_contents(path.c_str(), contents, -1, nullptr));
        GError *error = nullptr;
        EXPECT_FALSE(receipt_printer_settings_for(dir, {}, rest, &error)) << contents;
        ASSERT_NE(error, nullptr) << contents;
        EXPECT_NE(std::string(error->message).find(named), std::string::npos) << error->message;
        g_clear_error(&error);
    }
    GError *error = nullptr;
    // The last bad file has to go first, or its error would hide whether the option's own value
    // was refused.
    g_remove(path.c_str());
    EXPECT_FALSE(receipt_printer_settings_for(dir, {"--paper-width", "wide"}, rest, &error));
    ASSERT_NE(error, nullptr);
    g_clear_error(&error);
    g_rmdir(dir);
}

// A printer on a loopback port: takes one connection, answers DLE EOT with
// `status` bytes when given, and keeps everything it was sent.
class FakeTcpPrinter {
public:
    // Port 0 in the address lets the kernel choose a free port, so tests do not collide, and
    // getsockname reads back which one it was. The socket already listens when the constructor
    // returns, so a client may connect before the thread reaches accept.
    explicit FakeTcpPrinter(std::vector<std::uint8_t> status = {}) : status_(std::move(status)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Started last, because the thread uses the listener and the received bytes at once; both
        // are ready by the time the constructor's body gets here.
        thread_ = std::thread([this] { serve(); });
    }
    // If no client ever came, the thread still waits in accept, and shutting the listener down
    // wakes it. The descriptor is closed only after the join, so the thread never works on a
    // closed or reused one.
    ~FakeTcpPrinter() {
        shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // Waits for the thread, which ends when the client closes its connection; after that the bytes
    // can be read without a lock. Call it once, after a send: a second join would throw, and
    // without any connection it would wait forever.
    Bytes received() {
        thread_.join();
        return received_;
    }

private:
    void serve() {
        const int client = accept(listener_, nullptr, nullptr);
        // The destructor shut the listener down before anyone connected.
        if (client < 0) return;
        std::uint8_t buffer[4096];
        size_t answered = 0;
        for (;;) {
            const ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0) break;
            received_.insert(received_.end(), buffer, buffer + n);
            // One answer byte per DLE EOT seen so far.
            size_t asked = 0;
            // Scans everything received so far on each round, so a request split over two reads is
            // still found. The bound waits for the third byte, the request's number, before the
            // request counts: 10 04 02 10 04 04 gives 2.
            for (size_t i = 0; i + 2 < received_.size(); ++i) asked += received_[i] == 0x10 && received_[i + 1] == 0x04;
            // Answers go out in the order of the status list and stop when it runs out. With an
            // empty list the printer takes data but stays silent.
            while (answered < asked && answered < status_.size()) {
                if (write(client, &status_[answered], 1) != 1) break;
                ++answered;
            }
        }
        close(client);
    }

    std::vector<std::uint8_t> status_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    Bytes received_;
};

// Dereferences the parsed address without a check, which holds as long as the port is a valid one;
// the tests pass ports the kernel assigned.
PrinterAddress tcp(int port) { return *parse_printer_uri("tcp://127.0.0.1:" + std::to_string(port), nullptr); }

TEST(PrinterTransport, TcpDeliversTheBytesAndReadsStatusWhereThePrinterAnswers) {
    const Bytes job = {0x1B, 0x40, 0x1D, 0x56, 0x01};
    {
        FakeTcpPrinter silent;
        SendReport report;
        ASSERT_TRUE(send_to_printer(tcp(silent.port()), job, true, {}, report, nullptr));
        const Bytes got = silent.received();
        // Only the tail is compared, because the status request sent first is part of what the
        // printer received.
        EXPECT_EQ(Bytes(got.end() - 5, got.end()), job) << "the job follows the status request";
        EXPECT_FALSE(report.status) << "a printer that does not answer";
    }
    {
        // The first answer, 0x12, reports nothing wrong; the second, 0x1E, reports low paper. The
        // job must still be delivered.
        FakeTcpPrinter low({0x12, 0x1E});
        SendReport report;
        ASSERT_TRUE(send_to_printer(tcp(low.port()), job, true, {}, report, nullptr));
        ASSERT_TRUE(report.status);
        EXPECT_TRUE(report.status->paper_low);
        EXPECT_TRUE(contains(low.received(), job));
    }
    {
        FakeTcpPrinter out({0x32, 0x72});
        SendReport report;
        GError *error = nullptr;
        EXPECT_FALSE(send_to_printer(tcp(out.port()), job, true, {}, report, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_STREQ(error->message, "Printer out of paper");
        g_clear_error(&error);
        // These six bytes are the two status requests. Nothing of the job follows them, so no
        // pulse or partial receipt reaches a printer that has no paper.
        EXPECT_EQ(out.received(), (Bytes{0x10, 0x04, 0x02, 0x10, 0x04, 0x04})) << "nothing printed while out of paper";
    }
}

TEST(PrinterTransport, AnUnreachablePrinterFailsWithItsCauseWithinTheLimit) {
    int port = 0;
    {
        // The object is destroyed at the end of this block, which closes the listener, so a
        // connection to its port is refused straight away instead of timing out.
        const FakeTcpPrinter gone;  // a port that was free a moment ago
        port = gone.port();
    }
    SendReport report;
    GError *error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_to_printer(tcp(port), {0x1B, 0x40}, true, {}, report, &error));
    // The bound is generous: it catches a connect that hangs, not one that is merely slow.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("refused the connection"), std::string::npos) << error->message;
    EXPECT_NE(std::string(error->message).find(std::to_string(port)), std::string::npos) << error->message;
    g_clear_error(&error);

    EXPECT_FALSE(
        send_to_printer(*parse_printer_uri("usb:/dev/usb/lp-none", nullptr), {0x1B}, true, {}, report, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::string(error->message).find("not connected"), std::string::npos) << error->message;
    g_clear_error(&error);
}

TEST(PrinterTransport, APrinterThatStopsTakingDataFailsAtTheWriteLimit) {
    // Listening but never accepting or reading: the kernel completes the
    // connection and takes bytes until its buffers are full.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);

    TransportLimits limits;
    // Short limits keep the test quick; the check below allows 3 seconds in all for the 300 ms
    // write and 50 ms status limits.
    limits.write = std::chrono::milliseconds(300);
    limits.status = std::chrono::milliseconds(50);
    SendReport report;
    GError *error = nullptr;
    const auto start = std::chrono::steady_clock::now();
    // 64 MiB is meant to be far more than the socket buffers on both sides take, so the writes
    // have to block and run into the limit.
    EXPECT_FALSE(send_to_printer(tcp(ntohs(address.sin_port)), Bytes(64 << 20, 0), true, limits, report, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << error->message;
    EXPECT_NE(std::string(error->message).find("did not take the receipt in time"), std::string::npos);
    g_clear_error(&error);
    close(listener);
}

// A printer whose input is full (out of paper, not answering DLE EOT): a
// listener with the smallest receive window that never reads. The kernel
// accepts the connection and a little data, then the window stays shut.
class StalledTcpPrinter {
public:
    StalledTcpPrinter() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        const int smallest = 1;
        // Set before listen, so that connections made on this listener start out with the small
        // buffer. The kernel raises the 1 to its own minimum, which is why a little data still
        // gets through.
        setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // Connections stay in the queue, since nothing accepts them. The backlog leaves room for a
        // second one, which the retry in the drawer test needs.
        listen(listener_, 4);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~StalledTcpPrinter() { close(listener_); }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
};

TEST(PrinterTransport, APrintIsDoneOnlyWhenThePrinterTookEveryByte) {
    // Small enough for the local send buffer to hold it all at once: the
    // writes succeed, but the printer has not taken the bytes.
    const StalledTcpPrinter stalled;
    TransportLimits limits;
    limits.write = std::chrono::milliseconds(400);
    limits.status = std::chrono::milliseconds(50);
    // A real drawer job of 7 bytes, padded with zeros to 12000, so the start of the data is a
    // complete pulse and the rest is only bulk.
    Bytes job = escpos::drawer_job(2, 50, 500);
    job.resize(12000, 0x00);
    SendReport report;
    GError *error = nullptr;
    EXPECT_FALSE(send_to_printer(tcp(stalled.port()), job, true, limits, report, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << error->message;
    // This message differs from the one for writes that block: here every write succeeded, and the
    // time ran out waiting for the printer to take the data.
    EXPECT_NE(std::string(error->message).find("did not take the whole receipt"), std::string::npos) << error->message;
    g_clear_error(&error);
    EXPECT_FALSE(report.status) << "it does not answer";
    // The count is of bytes the other side took, not of bytes handed to the local socket. At 7 or
    // more the drawer has opened although the print failed, and the printer object uses this to
    // avoid a second pulse.
    EXPECT_GE(report.taken, escpos::drawer_pulse_end) << "the printer took the start of the job: the pulse";
    EXPECT_LT(report.taken, job.size());

    FakeTcpPrinter reading;
    // Status checks are off here, so the received bytes must equal the job with no request in
    // front.
    ASSERT_TRUE(send_to_printer(tcp(reading.port()), job, false, limits, report, nullptr));
    EXPECT_EQ(report.taken, job.size());
    EXPECT_EQ(reading.received(), job);
}

TEST(DrawerLog, WritesEachOpeningWithItsCauseAndRemembersTheSalesAcrossARestart) {
    g_autofree gchar *dir = g_dir_make_tmp("tarvik-drawer-XXXXXX", nullptr);
    const std::string path = drawer_log_path(dir);
    {
        DrawerLog log(path);
        // Recording returns the running number of openings, the same number that ends the line in
        // the file.
        EXPECT_EQ(log.record("sale", "tx-1", 1773480413), 1u);
        EXPECT_EQ(log.record("open-drawer", "", 1773480473), 2u);
        EXPECT_TRUE(log.opened_for("tx-1"));
        EXPECT_FALSE(log.opened_for("tx-2"));
        // The opening above was recorded with an empty sale. If that were remembered, every later
        // receipt without a sale would count as already opened.
        EXPECT_FALSE(log.opened_for("")) << "no sale, no memory";
        EXPECT_EQ(log.count("sale"), 1u);
        EXPECT_EQ(log.count("reprint"), 0u);
    }
    g_autofree gchar *text = nullptr;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &text, nullptr, nullptr));
    // One line per opening, split by tabs: the time in UTC, the cause, the sale or a dash, and the
    // running number. The two times given are 60 seconds apart, hence 09:26:53 and 09:27:53.
    EXPECT_STREQ(text, "2026-03-14T09:26:53Z\tsale\ttx-1\t1\n2026-03-14T09:27:53Z\topen-drawer\t-\t2\n");
    // A new object on the same path stands for a restart: its total and its sales can only come
    // from the file.
    const DrawerLog again(path);
    EXPECT_EQ(again.total(), 2u);
    EXPECT_TRUE(again.opened_for("tx-1"));
    g_remove(path.c_str());
    g_rmdir(dir);

    // A cause is kept only if it is a short lowercase word, with dashes allowed; a capital letter,
    // a tab, too great a length or no text turns it into "unknown", so the opening is still logged
    // under some cause.
    const std::pair<const char *, const char *> causes[] = {
        {"sale", "sale"},    {"cash-move", "cash-move"}, {"", "unknown"},
        {"Sale", "unknown"}, {"sale\tx", "unknown"},     {"a-very-long-cause-word-indeed", "unknown"}};
    for (const auto &[given, logged] : causes) EXPECT_EQ(drawer_cause(given), logged) << given;
    EXPECT_EQ(drawer_sale("4f0c2a7e-1f1b-4b8e"), "4f0c2a7e-1f1b-4b8e");
    // A tab or line break would split the log's fields or lines, so such a sale is dropped whole
    // rather than trimmed.
    EXPECT_EQ(drawer_sale("tx\n2026-01-01\tsale"), "") << "nothing that could forge a line";
}

TEST(BridgeChannel, AnswersOnlyRequestsCarryingThisRunsToken) {
    ObjectRef<JSCContext> context(jsc_context_new());
    // Wraps the text in a JavaScript string, the form in which bridge_request expects a message.
    const auto message = [&](const std::string &text) {
        return ObjectRef<JSCValue>(jsc_value_new_string(context.get(), text.c_str()));
    };
    const std::string token = bridge_token();
    ASSERT_EQ(token.size(), 32u);
    const auto good = bridge_request(message(R"({"op":"drawer","__bridge":")" + token + R"("})").get());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->dump(), R"({"op":"drawer"})") << "the token is not handed on";
    std::string wrong = token;
    // Changes one character and makes sure it differs, whatever the token of this run starts with.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // In turn: no token, a wrong one, one that is not a string, JSON that is not an object, and
    // text that is not JSON.
    for (const std::string &refused :
         {std::string(R"({"op":"drawer"})"), R"({"op":"drawer","__bridge":")" + wrong + R"("})",
          std::string(R"({"op":"drawer","__bridge":7})"), std::string("[]"), std::string("drawer")}) {
        EXPECT_FALSE(bridge_request(message(refused).get())) << refused;
    }
    ObjectRef<JSCValue> number(jsc_value_new_number(context.get(), 1));
    EXPECT_FALSE(bridge_request(number.get()));
    // The sending script carries the token itself, which is how requests made through it pass the
    // check above.
    EXPECT_NE(bridge_sender("tarvikReceiptPrinter").find(token), std::string::npos);
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override { dir_ = g_dir_make_tmp("tarvik-printer-XXXXXX", nullptr); }
    // Runs after each test and removes the directory with whatever the test left in it, so the
    // tests need not delete their files.
    void TearDown() override {
        g_autofree gchar *command = g_strdup_printf("rm -rf '%s'", dir_);
        ASSERT_EQ(system(command), 0);
        g_free(dir_);
    }
    // The returned string is a copy, made before the joined path is freed.
    std::string path(const char *name) const {
        g_autofree gchar *joined = g_build_filename(dir_, name, nullptr);
        return joined;
    }
    // Reads in binary so that no byte is changed. A file that cannot be opened gives an empty
    // result, which then fails the comparison in the test.
    static Bytes read_file(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    gchar *dir_ = nullptr;
};

using PrinterFiles = TempDir;

TEST_F(PrinterFiles, AFilePrinterAppendsEachJob) {
    const auto address = *parse_printer_uri("file:" + path("receipts.bin"), nullptr);
    SendReport report;
    ASSERT_TRUE(send_to_printer(address, {1, 2}, true, {}, report, nullptr));
    // Sent on its own, so the file is opened again; had it been truncated, only the 3 would
    // remain.
    ASSERT_TRUE(send_to_printer(address, {3}, true, {}, report, nullptr));
    EXPECT_EQ(read_file(path("receipts.bin")), (Bytes{1, 2, 3}));
}

TEST_F(PrinterFiles, ARawQueueGetsTheBytesThroughLpAndItsRefusalIsTheCause) {
    // A stand-in lp: keeps its arguments and standard input, or refuses.
    const std::string lp = path("lp");
    // The queue name is the third argument, after -s and -d, and selects how the script behaves.
    // In the stuck case exec replaces the shell with sleep, so stopping the process leaves no
    // child behind.
    const std::string script =
        "#!/bin/sh\nif [ \"$3\" = missing ]; then echo 'lp: The printer or class does not "
        "exist.' >&2; exit 1; fi\nif [ \"$3\" = stuck ]; then exec sleep 30; fi\necho \"$@\" > '" +
        path("args") + "'\ncat > '" + path("stdin") + "'\n";
    ASSERT_TRUE(g_file_set_contents(lp.c_str(), script.c_str(), -1, nullptr));
    g_chmod(lp.c_str(), 0755);
    // Copied before the change, since setting the variable may invalidate the pointer that
    // g_getenv returned.
    const std::string old_path = g_getenv("PATH");
    // The test's directory comes first, so its lp is found before an installed one, while cat and
    // sleep are still found through the old entries.
    g_setenv("PATH", (std::string(dir_) + ":" + old_path).c_str(), TRUE);

    SendReport report;
    EXPECT_TRUE(
        send_to_printer(*parse_printer_uri("cups:Receipts", nullptr), {0x1B, 0x40, 0x0A}, true, {}, report, nullptr));
    EXPECT_EQ(read_file(path("stdin")), (Bytes{0x1B, 0x40, 0x0A}));
    const Bytes args = read_file(path("args"));
    // The closing -- ends the options with no file name after it, so lp reads the job from
    // standard input.
    EXPECT_EQ(std::string(args.begin(), args.end()), "-s -d Receipts -o raw -t receipt --\n");

    GError *error = nullptr;
    EXPECT_FALSE(send_to_printer(*parse_printer_uri("cups:missing", nullptr), {0x1B}, true, {}, report, &error));
    ASSERT_NE(error, nullptr);
    // The cause is what lp wrote to standard error, with the queue's name in front.
    EXPECT_STREQ(error->message, "Print queue missing: lp: The printer or class does not exist.");
    g_clear_error(&error);

    // An lp that never ends is stopped at the write limit.
    TransportLimits limits;
    limits.write = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(send_to_printer(*parse_printer_uri("cups:stuck", nullptr), {0x1B}, true, limits, report, &error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) << error->message;
    EXPECT_STREQ(error->message, "Print queue stuck: lp did not finish in time");
    g_clear_error(&error);
    // The environment belongs to the whole process, so later tests would otherwise look for
    // programs in a directory that is gone.
    g_setenv("PATH", old_path.c_str(), TRUE);
}

TEST_F(PrinterFiles, JobsRunOffTheCallingThreadAndReportBackOnItsLoop) {
    ReceiptPrinterSettings settings;
    ASSERT_TRUE(set_printer_uri(settings, "file:" + path("out.bin"), nullptr));
    settings.paper_width_mm = 58;
    ReceiptPrinter printer(settings);
    std::vector<PrintOutcome> outcomes;
    const GThread *caller = g_thread_self();
    const auto record = [&](const PrintOutcome &outcome) {
        // The callback must come back on the calling thread. That is also why the list of outcomes
        // needs no lock.
        EXPECT_EQ(g_thread_self(), caller);
        outcomes.push_back(outcome);
    };
    printer.print(sample_receipt(3, true), record);
    // Queued without waiting for the print. The checks below rely on the two jobs being carried
    // out, and reported, in the order they were asked for.
    printer.open_drawer("open-drawer", record);
    while (outcomes.size() < 2) g_main_context_iteration(nullptr, TRUE);
    ASSERT_TRUE(outcomes[0].ok) << outcomes[0].error;
    ASSERT_TRUE(outcomes[1].ok) << outcomes[1].error;
    const Bytes written = read_file(path("out.bin"));
    EXPECT_EQ(written.size(), outcomes[0].bytes + outcomes[1].bytes);
    // ESC @, the pulse, then the image.
    EXPECT_EQ(Bytes(written.begin() + 7, written.begin() + 11), (Bytes{0x1D, 0x76, 0x30, 0x00}));
    EXPECT_EQ(written[11], 384 / 8) << "58 mm paper: 384 dots";
    EXPECT_EQ(Bytes(written.end() - 7, written.end()), (Bytes{0x1B, 0x40, 0x1B, 0x70, 0x00, 0x19, 0xFA}))
        << "the drawer alone after it";
}

TEST_F(PrinterFiles, ASalesDrawerOpensOnceAndEveryOpeningIsLoggedWithItsCause) {
    ReceiptPrinterSettings settings;
    ASSERT_TRUE(set_printer_uri(settings, "file:" + path("out.bin"), nullptr));
    ReceiptPrinter printer(settings, {}, path("drawer.log"));
    std::vector<PrintOutcome> outcomes;
    const auto record = [&](const PrintOutcome &outcome) { outcomes.push_back(outcome); };
    const auto cash_receipt = [](const char *cause) {
        ReceiptDocument receipt = sample_receipt(2, true);
        receipt.cause = cause;
        receipt.sale = "tx-1";
        return receipt;
    };
    const Bytes pulse = escpos::drawer_pulse(2, 50, 500);
    size_t seen = 0;
    // Returns what was appended to the file since the last call. It has to be called once after
    // each job, or the next result would hold the bytes of two jobs and a pulse could be blamed on
    // the wrong one.
    const auto next_job = [&] {
        const Bytes all = read_file(path("out.bin"));
        const Bytes job(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return job;
    };
    // Sends one job and turns the main loop until its outcome arrives, then returns a copy. The
    // outcome is delivered through that loop, so waiting in any other way would never end.
    const auto run = [&](auto &&send) {
        const size_t before = outcomes.size();
        send();
        while (outcomes.size() == before) g_main_context_iteration(nullptr, TRUE);
        return outcomes.back();
    };

    const PrintOutcome sale = run([&] { printer.print(cash_receipt("sale"), record); });
    ASSERT_TRUE(sale.ok) << sale.error;
    EXPECT_TRUE(sale.drawer_opened);
    EXPECT_TRUE(contains(next_job(), pulse));

    // The page asking again for the same sale (a reprint, a retry) prints
    // without the pulse.
    const PrintOutcome reprint = run([&] { printer.print(cash_receipt("reprint"), record); });
    ASSERT_TRUE(reprint.ok) << reprint.error;
    // The flag says that the drawer was opened for this sale, not that this job did it; the bytes
    // checked next show that no pulse was sent.
    EXPECT_TRUE(reprint.drawer_opened) << "it opened before";
    EXPECT_FALSE(contains(next_job(), pulse));

    // A sale without cash: the document does not ask for the drawer, so there is no pulse and no
    // log line, and the total below stays at 2.
    ReceiptDocument card = sample_receipt(2, false);
    card.cause = "sale";
    card.sale = "tx-2";
    const PrintOutcome card_sale = run([&] { printer.print(card, record); });
    EXPECT_FALSE(card_sale.drawer_opened);
    EXPECT_FALSE(contains(next_job(), pulse));

    // Opening by hand names no sale, so the memory of tx-1 does not hold it back.
    const PrintOutcome action = run([&] { printer.open_drawer("open-drawer", record); });
    EXPECT_TRUE(action.drawer_opened);
    EXPECT_TRUE(contains(next_job(), pulse));

    EXPECT_EQ(printer.drawer_log().total(), 2u);
    EXPECT_EQ(printer.drawer_log().count("sale"), 1u);
    EXPECT_EQ(printer.drawer_log().count("open-drawer"), 1u);
    g_autofree gchar *text = nullptr;
    ASSERT_TRUE(g_file_get_contents(path("drawer.log").c_str(), &text, nullptr, nullptr));
    // The text is stripped in place first, because the final line break would otherwise give a
    // third, empty line.
    g_auto(GStrv) lines = g_strsplit(g_strstrip(text), "\n", -1);
    ASSERT_EQ(g_strv_length(lines), 2u) << text;
    EXPECT_TRUE(g_str_has_suffix(lines[0], "\tsale\ttx-1\t1")) << lines[0];
    EXPECT_TRUE(g_str_has_suffix(lines[1], "\topen-drawer\t-\t2")) << lines[1];
    EXPECT_TRUE(g_regex_match_simple("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\t", lines[0], G_REGEX_DEFAULT,
                                     G_REGEX_MATCH_DEFAULT));
}

TEST(ReceiptPrinterDrawer, AStalledPrinterThatDoesNotAnswerStatusOpensTheDrawerOncePerSale) {
    // The print fails after the pulse went out: the drawer is open all the
    // same, and the retry must not pulse it again.
    const StalledTcpPrinter stalled;
    ReceiptPrinterSettings settings;
    ASSERT_TRUE(set_printer_uri(settings, "tcp://127.0.0.1:" + std::to_string(stalled.port()), nullptr));
    TransportLimits limits;
    limits.write = std::chrono::milliseconds(300);
    limits.status = std::chrono::milliseconds(50);
    // No log path is given, so the memory of opened sales that this test needs lives in the
    // printer object alone.
    ReceiptPrinter printer(settings, limits);
    std::vector<PrintOutcome> outcomes;
    ReceiptDocument receipt = sample_receipt(1, true);
    receipt.cause = "sale";
    receipt.sale = "tx-9";
    for (const char *cause : {"sale", "reprint"}) {
        // Only the cause changes between the rounds. The sale stays tx-9, and it is the sale that
        // marks the second round as a retry.
        receipt.cause = cause;
        printer.print(receipt, [&](const PrintOutcome &outcome) { outcomes.push_back(outcome); });
        while (outcomes.empty()) g_main_context_iteration(nullptr, TRUE);
        EXPECT_FALSE(outcomes[0].ok) << cause;
        // The first time this is true because the printer took the pulse before it stalled, the
        // second time because the sale is remembered from the first.
        EXPECT_TRUE(outcomes[0].drawer_opened) << cause;
        // Emptied so that the wait in the next round really waits and index 0 is that round's
        // outcome.
        outcomes.clear();
    }
    // Two failed prints but one opening, logged under the cause of the first; the reprint adds
    // nothing.
    EXPECT_EQ(printer.drawer_log().total(), 1u);
    EXPECT_EQ(printer.drawer_log().count("sale"), 1u);
}

}  // namespace
}  // namespace tarvik
