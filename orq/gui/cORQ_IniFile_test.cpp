#include "cORQ_IniFile.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

cORQ_IniFile parse(const char* text)
{
    cORQ_IniFile ini;
    ini.Parse(text, text + std::strlen(text));
    return ini;
}

TEST(IniFile, SectionsQuotesBlanksAndCase)
{
    const cORQ_IniFile ini = parse("; image mapping\n[Font]\n MainFont = \"Open Sans\" \nFontSizeDefault=10pt\r\n"
                                   "[Icons]\nOk=:/ORQ/Images/check-white.png\nOk=second\n[Colors]\nA=#FF132E35\n");
    EXPECT_EQ(ini.Value("Font", "MainFont"), "Open Sans");
    EXPECT_EQ(ini.Value("font", "fontsizedefault"), "10pt");
    EXPECT_EQ(ini.Value("Icons", "OK"), ":/ORQ/Images/check-white.png");  // first entry wins, any case
    EXPECT_EQ(ini.Value("Colors", "A"), "#FF132E35");                      // '#' inside a value is no comment
    EXPECT_FALSE(ini.Contains("Icons", "Missing"));
    EXPECT_TRUE(ini.Value("Icons", "Missing").isEmpty());
}

TEST(IniFile, BrokenLinesAreSkipped)
{
    const cORQ_IniFile ini = parse("=novalue\nnoequals\n[Broken\nkey=1\n[]\nx=\"\n[GUI]\nflag=true\nnum=0\n");
    EXPECT_EQ(ini.Value("General", "key"), "1");
    EXPECT_EQ(ini.Value("General", "x"), "\"");
    EXPECT_TRUE(ini.BoolValue("gui", "FLAG", false));
    EXPECT_FALSE(ini.BoolValue("GUI", "num", true));
    EXPECT_TRUE(ini.BoolValue("GUI", "absent", true));
}

TEST(IniFile, EmptyAndMissingInput)
{
    cORQ_IniFile ini;
    ini.Parse(nullptr, nullptr);
    EXPECT_TRUE(ini.IsEmpty());
    EXPECT_FALSE(ini.Load(QStringLiteral("/nonexistent/custom.ini")));
    EXPECT_FALSE(ini.Load(QString()));
}

} // namespace
