/*
 * Fills a database with a small demo shop, or with any number of generated products. seed_demo
 * looks for a business, hashes the staff PINs outside a transaction and passes the hashes to
 * seed_demo_records, which looks again and writes the whole shop in one transaction. Staff and
 * hashes are matched by position, and branches are added before the stores that carry their ids.
 * seed_synthetic_products works apart from these and has its own transaction and its own test for
 * having run before.
 */
#include "demo_data.hpp"

#include <array>

#include "security.hpp"

namespace tarvik::backoffice {
namespace {

// A row of kProducts. The uuid and the barcode are not listed but come from the row's position, so
// a row inserted in the middle renumbers all rows after it and also shifts which ones get packs or
// the 12-digit code.
struct DemoProduct {
    const char *category;
    const char *name;
    const char *sub_title;
    double price;
    std::int64_t stock;
    const char *emoji;
};

// Stock levels include sold-out (0) and low (10 or less) lines on purpose.
constexpr std::array<DemoProduct, 60> kProducts{{
    {"Drinks", "Orange Juice", "1 L carton", 1200, 48, "🧃"},
    {"Drinks", "Cola", "50 cl bottle", 350, 120, "🥤"},
    {"Drinks", "Still Water", "75 cl bottle", 200, 200, "💧"},
    {"Drinks", "Malt Drink", "33 cl can", 450, 8, "🍺"},
    {"Drinks", "Green Tea", "20 bags", 1500, 0, "🍵"},
    {"Drinks", "Ground Coffee", "250 g", 3800, 15, "☕"},
    {"Drinks", "Pineapple Juice", "1 L carton", 1300, 5, "🍍"},
    {"Drinks", "Energy Drink", "25 cl can", 700, 60, "⚡"},
    {"Drinks", "Lemonade", "50 cl bottle", 400, 36, "🍋"},
    {"Drinks", "Chocolate Milk", "50 cl bottle", 650, 10, "🍫"},
    {"Snacks", "Plantain Chips", "150 g bag", 500, 80, "🍌"},
    {"Snacks", "Roasted Peanuts", "200 g jar", 800, 40, "🥜"},
    {"Snacks", "Chin Chin", "250 g bag", 600, 3, "🍪"},
    {"Snacks", "Potato Crisps", "100 g bag", 700, 55, "🥔"},
    {"Snacks", "Popcorn", "Sweet, 80 g", 400, 0, "🍿"},
    {"Snacks", "Chocolate Bar", "Milk, 100 g", 900, 70, "🍫"},
    {"Snacks", "Cashew Nuts", "200 g bag", 1800, 9, "🌰"},
    {"Snacks", "Biscuits", "Digestive, 400 g", 750, 44, "🍘"},
    {"Snacks", "Gummy Bears", "150 g bag", 550, 25, "🐻"},
    {"Snacks", "Coconut Candy", "Pack of 10", 300, 18, "🥥"},
    {"Bakery", "Sliced Bread", "Large loaf", 1100, 30, "🍞"},
    {"Bakery", "Meat Pie", "Freshly baked", 700, 12, "🥧"},
    {"Bakery", "Croissant", "Butter", 600, 7, "🥐"},
    {"Bakery", "Doughnut", "Sugar glazed", 350, 0, "🍩"},
    {"Bakery", "Sausage Roll", "Freshly baked", 500, 22, "🌭"},
    {"Bakery", "Baguette", "Crusty", 900, 10, "🥖"},
    {"Bakery", "Cupcake", "Vanilla", 450, 16, "🧁"},
    {"Bakery", "Chocolate Cake", "Slice", 1500, 6, "🍰"},
    {"Bakery", "Pancake Mix", "500 g", 1400, 20, "🥞"},
    {"Bakery", "Bagel", "Sesame", 400, 14, "🥯"},
    {"Dairy", "Fresh Milk", "1 L", 1250, 35, "🥛"},
    {"Dairy", "Yoghurt", "Strawberry, 500 ml", 1100, 4, "🍓"},
    {"Dairy", "Cheddar Cheese", "200 g", 2600, 11, "🧀"},
    {"Dairy", "Butter", "250 g", 1900, 0, "🧈"},
    {"Dairy", "Eggs", "Tray of 30", 4500, 9, "🥚"},
    {"Dairy", "Ice Cream", "Vanilla, 1 L", 3200, 13, "🍨"},
    {"Dairy", "Evaporated Milk", "160 g tin", 450, 90, "🥫"},
    {"Dairy", "Powdered Milk", "400 g", 2800, 27, "🍼"},
    {"Dairy", "Cream", "250 ml", 1600, 2, "🍶"},
    {"Dairy", "Custard", "500 g", 1300, 19, "🍮"},
    {"Household", "Dish Soap", "500 ml", 900, 33, "🧽"},
    {"Household", "Laundry Powder", "1 kg", 2100, 21, "🧺"},
    {"Household", "Toilet Paper", "Pack of 4", 1200, 0, "🧻"},
    {"Household", "Candles", "Pack of 6", 700, 8, "🕯️"},
    {"Household", "Matches", "Pack of 10 boxes", 300, 64, "🔥"},
    {"Household", "Bin Bags", "Roll of 20", 800, 29, "🗑️"},
    {"Household", "Broom", "Soft bristle", 1500, 5, "🧹"},
    {"Household", "Bleach", "1 L", 950, 17, "🧴"},
    {"Household", "Sponges", "Pack of 3", 450, 40, "🫧"},
    {"Household", "Light Bulb", "LED 9 W", 1100, 10, "💡"},
    {"Electronics", "Phone Charger", "USB-C, 20 W", 6500, 12, "🔌"},
    {"Electronics", "Earphones", "Wired", 4500, 9, "🎧"},
    {"Electronics", "Power Bank", "10,000 mAh", 14500, 6, "🔋"},
    {"Electronics", "Flashlight", "Rechargeable", 5200, 0, "🔦"},
    {"Electronics", "AA Batteries", "Pack of 4", 1800, 50, "🪫"},
    {"Electronics", "Memory Card", "64 GB", 7800, 14, "💾"},
    {"Electronics", "USB Cable", "1 m", 2000, 25, "🔗"},
    {"Electronics", "Wall Clock", "Battery powered", 8500, 3, "🕰️"},
    {"Electronics", "Radio", "FM/AM portable", 12000, 4, "📻"},
    {"Electronics", "Extension Cord", "4 sockets", 9500, 7, "🔌"},
}};

// Goods sold by weight or measure, priced per unit. Their codes are five
// digits, so a scale label (prefix 23 to 29 for a weight, 02 and 20 to 22
// for a price) names them by its item digits.
struct DemoWeighed {
    // The whole uuid with its "#", stored as it stands; unlike the kProducts numbers it does not
    // depend on the row's position.
    const char *code;
    const char *name;
    const char *sub_title;
    double price;  // per unit
    // Fractional, as 22.75 kg of tomatoes is a valid level, while DemoProduct counts whole pieces.
    double stock;
    const char *unit;
    const char *emoji;
};

constexpr std::array<DemoWeighed, 4> kWeighed{{
    {"#01051", "Apples", "Per kg", 1450, 38.5, "kg", "🍎"},
    {"#01052", "Tomatoes", "Per kg", 900, 22.75, "kg", "🍅"},
    {"#01053", "Loose Rice", "Per kg", 1250, 120, "kg", "🍚"},
    {"#01054", "Palm Oil", "Per litre, from the drum", 2200, 40, "l", "🫙"},
}};

// Products sold in packs: the basket offers one button per pack.
Json pack_units(const char *category) {
    // Made a string so that == compares the text and not two pointers.
    const std::string c = category;
    if (c == "Drinks") {
        return Json::array({{{"code", "pack6"}, {"label", "Pack of 6"}, {"quantity", 6}},
                            {{"code", "crate24"}, {"label", "Crate of 24"}, {"quantity", 24}}});
    }
    if (c == "Snacks") {
        return Json::array({{{"code", "box12"}, {"label", "Box of 12"}, {"quantity", 12}}});
    }
    // An empty array means no packs; seed_demo_records then leaves the sale_units key out
    // altogether.
    return Json::array();
}

}  // namespace

const std::vector<DemoStaff> &demo_staff() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. The order matters: seed_demo_records gives the first entry the manager's full
    // abilities.
    static const std::vector<DemoStaff> staff{
        {"Amara Okafor", "Store Manager", "amara@example.com", "1234"},
        {"Tunde Bello", "Cashier", "tunde@example.com", "2580"},
        {"Ngozi Eze", "Cashier", "ngozi@example.com", "1357"},
        {"Kemi Adeyemi", "Supervisor", "kemi@example.com", "8642"},
    };
    return staff;
}

// Declared ahead because seed_demo calls it before its definition. It expects one hash per member
// of demo_staff(), in the same order.
bool seed_demo_records(Store &store, const std::vector<std::string> &pin_hashes);

// Returns false both when a business is already there and when another process wins the race to
// seed. The first check spares every later start the cost of hashing.
bool seed_demo(Store &store) {
    if (store.has_business()) {
        return false;
    }
    // Hashing is slow on purpose: do it before the transaction opens.
    std::vector<std::string> pin_hashes;
    for (const DemoStaff &member : demo_staff()) {
        pin_hashes.push_back(hash_pin(member.pin));
    }
    // Several nodes may start on one empty database at once: the first to
    // commit seeds it, and the others find its staff already there.
    try {
        return seed_demo_records(store, pin_hashes);
    } catch (const ConstraintError &) {
        // A uniqueness clash with another node's rows is an expected outcome here, so it is
        // reported as "not seeded" and not as an error. Other exceptions pass through to the
        // caller.
        return false;
    }
}

bool seed_demo_records(Store &store, const std::vector<std::string> &pin_hashes) {
    Store::Transaction transaction(store);
    // Asked again inside the transaction, since another node may have committed its shop while
    // this one was hashing.
    if (store.has_business()) {
        return false;
    }
    const std::int64_t client_id = store.add_business({{"name", "Tarvik Demo Mart"},
                                                       {"email", "hello@example.com"},
                                                       {"phone", "+234 800 000 0000"},
                                                       {"address", "12 Allen Avenue, Ikeja, Lagos"},
                                                       {"currency", "NGN"}});
    // The ids returned here link the stores below to their branches, so both branches must be
    // added first.
    const std::int64_t ikeja = store.add_branch("Ikeja Branch", "12 Allen Avenue, Ikeja, Lagos");
    const std::int64_t lekki = store.add_branch("Lekki Branch", "5 Admiralty Way, Lekki, Lagos");
    // The stores show what a shop may set: all details, a tax rate, or none
    // (the terminal then prints no address or phone on its receipts).
    store.add_store(
        {ikeja, "Ikeja Main Store", "12 Allen Avenue, Ikeja", "+234 801 234 5678", "₦", std::nullopt, std::nullopt});
    store.add_store({ikeja, "Ikeja Express", "40 Obafemi Awolowo Way, Ikeja", std::nullopt, "₦", 0.075, std::nullopt});
    store.add_store({lekki, "Lekki Store", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
    for (size_t i = 0; i < demo_staff().size(); ++i) {
        const DemoStaff &demo = demo_staff()[i];
        StaffMember member;
        member.name = demo.name;
        member.role = demo.role;
        member.email = demo.email;
        member.client_id = client_id;
        // Indexed like demo_staff(); a shorter list of hashes would be read past its end.
        member.pin_hash = pin_hashes[i];
        member.abilities = std::vector<std::string>{"pos:access", "pos:transactions", "pos:offline-sync"};
        // The manager may do anything; the supervisor may also give refunds.
        if (i == 0) {
            // Replaces the three common abilities, where the supervisor's case below adds to them.
            member.abilities = {"*"};
        } else if (demo.role == "Supervisor") {
            member.abilities.emplace_back("pos:refunds");
        }
        store.add_staff(member);
    }
    for (size_t i = 0; i < kProducts.size(); ++i) {
        const DemoProduct &p = kProducts[i];
        // Rows are numbered from 1001, so the 60 products get 1001 to 1060. The number is shared
        // by the uuid, the barcode and the item labels: the first row is "#P1001" with barcode
        // 6150000001001. The zero padding fills the number to six digits and needs it to be no
        // longer than that, because the subtraction is unsigned.
        const std::string number = std::to_string(1001 + i);
        Json product = {{"uuid", "#P" + number},
                        {"name", p.name},
                        {"sub_title", p.sub_title},
                        {"category", p.category},
                        {"sale_price", p.price},
                        {"available_stock", p.stock},
                        {"emoji", p.emoji},
                        {"barcode", "6150000" + std::string(6 - number.size(), '0') + number},
                        {"description", std::string(p.name) + ", " + p.sub_title + "."}};
        // Imported goods carry a 12-digit UPC-A pack code instead.
        if (i == 1) {
            product["barcode"] = "061500010029";
        }
        // Just even positions get packs, so both kinds occur within a category: Orange Juice (0)
        // is offered in packs of 6 and 24, Cola (1) singly.
        if (const Json units = pack_units(p.category); !units.empty() && i % 2 == 0) {
            product["sale_units"] = units;
        }
        // Electronics carry an individual label per item.
        if (std::string(p.category) == "Electronics" && p.stock > 0) {
            Json labels = Json::array();
            // At most three labels are made, however large the stock: Phone Charger, number 1051
            // with 12 in stock, gets "#L1051-1" to "#L1051-3". The sold-out Flashlight gets no
            // labels key.
            for (std::int64_t n = 1; n <= std::min<std::int64_t>(p.stock, 3); ++n) {
                labels.push_back({{"uuid", "#L" + number + "-" + std::to_string(n)}, {"status", "available"}});
            }
            product["labels"] = labels;
        }
        store.add_product(product);
    }
    // Weighed goods carry a unit and a fractional stock but no barcode, packs or labels. Their
    // description says "litre" for the unit "l" and "kilogram" for whatever else is listed, so a
    // new unit needs its own wording.
    for (const DemoWeighed &w : kWeighed) {
        store.add_product({{"uuid", w.code},
                           {"name", w.name},
                           {"sub_title", w.sub_title},
                           {"category", "Fresh Produce"},
                           {"sale_price", w.price},
                           {"available_stock", w.stock},
                           {"unit", w.unit},
                           {"emoji", w.emoji},
                           {"description", std::string(w.name) + ", sold by the " +
                                               (std::string(w.unit) == "l" ? "litre." : "kilogram.")}});
    }
    // Reached just when every record was added; an exception on the way skips the commit.
    transaction.commit();
    return true;
}

void seed_synthetic_products(Store &store, std::int64_t count) {
    static constexpr std::array kEmoji{"📦", "🧃", "🍪", "🍞", "🧀", "🧴", "🔋", "🍎"};
    // The first product stands for the whole set, which is written in one transaction. A later
    // call with a larger count therefore adds nothing.
    if (count <= 0 || store.has_product_uuid("#S1")) {
        return;
    }
    Store::Transaction transaction(store);
    // All values follow from i, so repeated benchmarks see the same catalogue. Product 1 gets
    // "Category 2", price 100 + 37 + 0.25 = 137.25 and stock 13. Categories run from 1 to 12,
    // prices stay from 100 to below 10000, and stock stays from 0 to 499, with every 500th product
    // sold out.
    for (std::int64_t i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        // The barcode is "20" and the number padded to 11 digits, 13 characters in all. std::min
        // keeps the unsigned subtraction from wrapping if the number is ever longer than that.
        store.add_product({{"uuid", "#S" + n},
                           {"name", "Synthetic product " + n},
                           {"sub_title", "Benchmark line " + n},
                           {"category", "Category " + std::to_string(i % 12 + 1)},
                           {"sale_price", 100 + (i * 37) % 9900 + (i % 4) * 0.25},
                           {"available_stock", (i * 13) % 500},
                           {"emoji", kEmoji[static_cast<size_t>(i) % kEmoji.size()]},
                           {"barcode", "20" + std::string(11 - std::min<size_t>(11, n.size()), '0') + n}});
    }
    transaction.commit();
    // Comes after the commit, so that it works on the products just added.
    store.refresh_catalogue_statistics();
}

}  // namespace tarvik::backoffice
