#include "Tarv/EngineLog.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdio>
#include <string>

#include "Foundation/Log.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/SdkTestSupport.h"
#include "Utils/CommaLocale.h"

namespace {

TEST(EngineLog, OneLineWithoutTrailingWhiteSpace)
{
    SdkTesting::LogRecorder log;
    testing::internal::CaptureStdout();
    Tarv::printMessage(1, nullptr, "loaded %d tiles\n\n \t", 3);
    Tarv::printMessage(2, "Layer::update()", "slow");
    Tarv::printMessage(7, nullptr, "odd level");
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "(kTerraSDK) Info   : loaded 3 tiles\r\n"
                   "(kTerraSDK) Warning: Layer::update() - slow\r\n"
                   "(kTerraSDK) Error  : odd level\r\n");
    EXPECT_TRUE(log.contains(1, "loaded 3 tiles"));
    EXPECT_TRUE(log.contains(2, "Layer::update() - slow"));
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// numbers of the engine's log and of a reply's messages keep their full
// stop ("(1,5, 2,25)" would read as three numbers).
TEST(EngineLog, NumbersKeepTheirFullStopUnderACommaLocale)
{
    SdkTesting::LogRecorder log;
    std::string foundationText;
    Foundation::Log::setSink([&](int, const std::string& text) { foundationText = text; });
    Json::Value result;
    testing::internal::CaptureStdout();
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        Tarv::printMessage(1, nullptr, "at (%g, %.2f)", 1.5, 2.25);
        Tarv::reportError(result, Tarv::LogWarning, "scale %f refused", 0.5);
        Foundation::Log::print(Foundation::Log::Warning, "size %g", 12.5);
    }
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    Foundation::Log::setSink(nullptr);
    EXPECT_TRUE(log.contains(1, "at (1.5, 2.25)"));
    EXPECT_TRUE(log.contains(Tarv::LogWarning, "scale 0.500000 refused"));
    EXPECT_NE(result.toStyledString().find("scale 0.500000 refused"), std::string::npos) << result.toStyledString();
    EXPECT_EQ(foundationText, "size 12.5");
}

TEST(EngineLog, LongMessagesAreCut)
{
    SdkTesting::LogRecorder log;
    const std::string longText(20000, 'x');
    testing::internal::CaptureStdout();
    Tarv::printMessage(1, "source", "%s", longText.c_str());
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].second.size(), 8191u);
    EXPECT_EQ(log.lines()[0].second.rfind("source - xxx", 0), 0u);
}

// A library hosting the engine keeps the host's standard output clean: the
// lines reach its callback only.
TEST(EngineLog, StandardOutputCanBeSwitchedOff)
{
    SdkTesting::LogRecorder log;
    Tarv::setStandardOutputLog(false);
    testing::internal::CaptureStdout();
    const int printed = Tarv::printMessage(1, nullptr, "quiet %d", 1);
    std::fflush(stdout);
    const std::string off = testing::internal::GetCapturedStdout();
    Tarv::setStandardOutputLog(true);
    EXPECT_EQ(off, "");
    EXPECT_EQ(printed, 0);
    EXPECT_TRUE(log.contains(1, "quiet 1"));

    testing::internal::CaptureStdout();
    Tarv::printMessage(1, nullptr, "loud");
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "(kTerraSDK) Info   : loud\r\n");
}

} // namespace
