/*
 * Checks the paper size computed for a receipt and the file that remembers the last printer. The
 * paper tests need no printer, as they read the measurements back from a GtkPageSetup. The printer
 * test takes one file through its states in order: absent, saved, overwritten and damaged.
 */
#include "print.hpp"
#include "handle.hpp"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tarvik {
namespace {

TEST(ReceiptPaper, IsEightyMillimetresWideWithNoMarginsAndAsLongAsTheReceipt) {
    ObjectRef<GtkPageSetup> setup(new_receipt_page_setup(receipt_paper_length_mm(600)));
    EXPECT_DOUBLE_EQ(gtk_page_setup_get_paper_width(setup.get(), GTK_UNIT_MM), 80.0);
    // 600 CSS pixels are 158.75 mm; a little slack keeps the page from spilling.
    const double length = gtk_page_setup_get_paper_height(setup.get(), GTK_UNIT_MM);
    // The bounds leave at most 6.25 mm of slack.
    EXPECT_GT(length, 158.75);
    EXPECT_LT(length, 165.0);
    for (const double margin : {gtk_page_setup_get_top_margin(setup.get(), GTK_UNIT_MM),
                                gtk_page_setup_get_bottom_margin(setup.get(), GTK_UNIT_MM),
                                gtk_page_setup_get_left_margin(setup.get(), GTK_UNIT_MM),
                                gtk_page_setup_get_right_margin(setup.get(), GTK_UNIT_MM)}) {
        EXPECT_EQ(margin, 0.0);
    }
    EXPECT_EQ(gtk_page_setup_get_orientation(setup.get()), GTK_PAGE_ORIENTATION_PORTRAIT);
}

TEST(ReceiptPaper, LengthStaysWithinARollsSenseForOddHeights) {
    // No receipt on screen (0), a broken measurement, and a runaway page.
    EXPECT_EQ(receipt_paper_length_mm(0), receipt_paper_length_mm(-5));
    // NaN compares false with every number, so a simple test for heights of zero or less would let
    // it through.
    EXPECT_EQ(receipt_paper_length_mm(0), receipt_paper_length_mm(std::nan("")));
    EXPECT_GT(receipt_paper_length_mm(0), 0.0);
    // Unlimited, this height would come to about 264,583 metres of paper.
    EXPECT_LE(receipt_paper_length_mm(1e9), 3000.0);
    // These are roughly 79 mm and 794 mm, both below the 3000 mm limit, so the order must be
    // strict.
    EXPECT_LT(receipt_paper_length_mm(300), receipt_paper_length_mm(3000)) << "longer receipts, longer paper";
}

TEST(LastPrinter, IsRememberedInTheDataDirectoryAndAbsentBeforeTheFirstPrint) {
    g_autofree gchar *dir = g_dir_make_tmp("tarvik-print-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string path = printer_memory_path(dir);
    EXPECT_EQ(path.rfind(dir, 0), 0u);
    // A missing file means no printer is remembered, not an error.
    EXPECT_FALSE(load_last_printer(path).has_value());

    GError *error = nullptr;
    ASSERT_TRUE(save_last_printer(path, "Counter TM-T20", &error));
    EXPECT_EQ(load_last_printer(path).value_or(""), "Counter TM-T20");
    ASSERT_TRUE(save_last_printer(path, "Back room", &error));
    EXPECT_EQ(load_last_printer(path).value_or(""), "Back room") << "the latest choice wins";

    // A damaged file is ignored: the dialog then opens on the default printer.
    ASSERT_TRUE(g_file_set_contents(path.c_str(), "\x01garbage[", -1, nullptr));
    EXPECT_FALSE(load_last_printer(path).has_value());
    // The file has to go first, since g_rmdir fails on a directory that is not empty.
    g_unlink(path.c_str());
    g_rmdir(dir);
}

}  // namespace
}  // namespace tarvik
