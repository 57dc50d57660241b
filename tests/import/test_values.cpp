// How Jet values become text, and which embedded objects give a picture file.

#include "import/JetReader.h"
#include "import/OlePicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

using kar::import::findEmbeddedPicture;
using kar::import::jetDateText;
using kar::import::jetMoneyText;

TEST(JetDate, BecomesIso8601)
{
    const struct {
        double value;
        std::optional<std::string> text;
    } cases[] = {
        {0.0, "1899-12-30"},
        {1.0, "1899-12-31"},
        {2.0, "1900-01-01"},
        {44532.0, "2021-12-02"},
        {44532.5, "2021-12-02T12:00:00"},
        {44532.75, "2021-12-02T18:00:00"},
        {0.25, "06:00:00"},                 // a time alone lives on day zero
        {0.99998, "23:59:58"},
        {1.0 - 1e-9, "1899-12-31"},         // rounds up into the next day
        {-1.25, "1899-12-29T06:00:00"},     // before day zero the fraction still counts forwards
        {-363.0, "1899-01-01"},
        {36526.0 + 59.0, "2000-02-29"},     // leap day of a century divisible by 400
        {2958465.0, "9999-12-31"},
        {-657434.0, "0100-01-01"},
        {2958466.0, std::nullopt},
        {-657435.0, std::nullopt},
        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jetDateText(c.value), c.text) << c.value;
}

TEST(JetMoney, BecomesPlainDecimal)
{
    const struct {
        long long value;
        const char* text;
    } cases[] = {
        {0, "0"},          {10000, "1"},      {125000, "12.5"},         {-30000, "-3"},
        {1, "0.0001"},     {-1, "-0.0001"},   {123456789, "12345.6789"}, {9223372036854775807LL, "922337203685477.5807"},
        {-9223372036854775807LL - 1, "-922337203685477.5808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jetMoneyText(c.value), c.text) << c.value;
}

namespace {

std::string le32(uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
}

std::string le16(uint16_t v)
{
    return le32(v).substr(0, 2);
}

// A 2 x 1 DIB of 24 bits per pixel (header and bits, no file header).
std::string smallDib()
{
    std::string d = le32(40) + le32(2) + le32(1) + le16(1) + le16(24) + le32(0) + le32(8) + le32(0) + le32(0) +
                    le32(0) + le32(0);
    return d + std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8);
}

// An OLE 1 stream of class `cls` whose native data is `native`, behind
// Access's own object header.
std::string oleObject(const std::string& cls, const std::string& native)
{
    const std::string name = "Bitmap Image";
    std::string header = le16(0x1c15) + le16(0) + le32(2) + le16(static_cast<uint16_t>(name.size() + 1)) +
                         le16(static_cast<uint16_t>(cls.size() + 1)) + le16(20) + le16(0) + le32(0xffffffff);
    header += name + '\0' + cls + '\0';
    header.replace(2, 2, le16(static_cast<uint16_t>(header.size())));
    std::string ole = le32(0x0501) + le32(2) + le32(static_cast<uint32_t>(cls.size() + 1)) + cls + '\0' + le32(0) +
                      le32(0) + le32(static_cast<uint32_t>(native.size())) + native;
    return header + ole;
}

} // namespace

TEST(EmbeddedPicture, ABareDibGetsAFileHeader)
{
    const auto picture = findEmbeddedPicture(oleObject("DIB", smallDib()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->extension, "bmp");
    const std::string& b = picture->bytes;
    ASSERT_EQ(b.size(), 14 + smallDib().size());
    EXPECT_EQ(b.substr(0, 2), "BM");
    EXPECT_EQ(b.substr(2, 4), le32(static_cast<uint32_t>(b.size())));
    EXPECT_EQ(b.substr(10, 4), le32(14 + 40)); // the bits follow the header: no colour table at 24 bits
    EXPECT_EQ(b.substr(14), smallDib());
}

TEST(EmbeddedPicture, KindsFoundByTheirSignatures)
{
    const std::string bmpFile = "BM" + le32(14 + 48) + le32(0) + le32(54) + smallDib();
    const std::string jpeg = std::string("\xff\xd8\xff\xe0", 4) + "rest of a JPEG";
    const std::string placeableWmf = le32(0x9AC6CDD7) + std::string(40, '\0');
    const struct {
        const char* name;
        std::string object;
        const char* extension; // nullptr: nothing recognised
    } cases[] = {
        {"bmp in a paint object", oleObject("PBrush", bmpFile + "trailing"), "bmp"},
        {"jpeg in a package", oleObject("Package", std::string("\x02\x00label\0", 8) + jpeg), "jpg"},
        {"wmf as native data", oleObject("MSDraw", placeableWmf), "wmf"},
        {"bare jpeg without any header", jpeg, "jpg"},
        {"text", oleObject("Word.Document.8", "just some words"), nullptr},
        {"empty", "", nullptr},
        {"header only", oleObject("PBrush", "").substr(0, 10), nullptr},
        {"native size larger than the object", oleObject("PBrush", bmpFile).substr(0, 90), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = findEmbeddedPicture(c.object);
        if (!c.extension) {
            EXPECT_FALSE(picture);
            continue;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->extension, c.extension);
    }
    // A BMP is cut to the length its header states.
    EXPECT_EQ(findEmbeddedPicture(oleObject("PBrush", bmpFile + "trailing"))->bytes, bmpFile);
}

TEST(EmbeddedPicture, NeverReadsPastAnyLength)
{
    // Every prefix of a valid object, and the object with each length field
    // made huge, gives a picture or nothing, never a crash (run under ASan).
    const std::string object = oleObject("PBrush", "BM" + le32(62) + le32(0) + le32(54) + smallDib());
    for (size_t n = 0; n <= object.size(); ++n)
        (void)findEmbeddedPicture(object.substr(0, n));
    for (size_t at = 0; at + 4 <= object.size(); ++at) {
        std::string bad = object;
        bad.replace(at, 4, le32(0xfffffff0));
        (void)findEmbeddedPicture(bad);
    }
}
