/*
 * Checks that the module pair counts its callers, using the log category and the default font as
 * witnesses, and that an OpenGL context refuses a null view.
 */
#include "Ui/ZelUi.h"

#include <gtest/gtest.h>

#include <string>

#include "Os/ZelLog.h"
#include "Ui/ZelFont.h"
#include "Ui/ZelOpenGlContext.h"

namespace {

// The module's pair is counted: the category and the default font exist from the first
// initialisation to the last uninitialisation.
TEST(ZelUi, ModulePairRegistersTheCategoryAndKeepsTheDefaultFontWhileUp)
{
    ASSERT_TRUE(ZelUiInitialize());
    ASSERT_TRUE(ZelUiInitialize());
    const ZelInt category = ZelLogCategoryFind("ZelUi");
    ASSERT_NE(category, -1);
    EXPECT_EQ(category, zelUiLogCategory);
    EXPECT_EQ(std::string(ZelLogCategoryGetDescription(category)), "User interface library");
    // Takes the count from 2 to 1, so the module is still up for the font below.
    ZelUiUninitialize();
    ZelSharedPtr font;
    ASSERT_NE(ZelFontConstruct(&font, nullptr, 0, nullptr), nullptr) << "one initialisation still stands";
    ZelSharedPtrDestruct(&font);
    // Count 0: the same font request now fails.
    ZelUiUninitialize();
    EXPECT_EQ(ZelFontConstruct(&font, nullptr, 0, nullptr), nullptr);
}

TEST(ZelUi, AContextWithoutAViewFailsWithoutReadingIt)
{
    const ZelOpenGlContextConfig config = {1, 0, 0, 0};
    ZelOpenGlContext c;
    // Nothing was constructed, so c needs no destruction.
    EXPECT_EQ(ZelOpenGlContextConstructEx(&c, nullptr, &config, nullptr, nullptr), nullptr);
}

} // namespace
