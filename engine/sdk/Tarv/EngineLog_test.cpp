#include "Tarv/EngineLog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Tarv/SdkTestSupport.h"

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
