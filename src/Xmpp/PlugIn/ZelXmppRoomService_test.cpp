// The room service's conference properties as props: a nested set flattened under its name and a
// dot, each kind with its text and type, in name order, and other kinds left out; written as the
// conference element carries them.
#include <gtest/gtest.h>

#include <string>

#include "Os/ZelMemory.h"
#include "Xmpp/PlugIn/ZelXmppProtocol.h"
#include "Xmpp/PlugIn/ZelXmppRoomService.h"

namespace xmpproomserviceunit {

TEST(XmppRoomService, FlattensNestedProperties)
{
    ASSERT_TRUE(ZelXmppInitialize());
    ZelAllocator *a = ZelAllocatorGetDefault();
    ZelProperties inner, outer;
    ASSERT_NE(ZelPropertiesConstruct(&inner, a), nullptr);
    ASSERT_NE(ZelPropertiesConstruct(&outer, a), nullptr);
    ZelPropertyValue v;
    ASSERT_NE(ZelPropertyValueConstructBool(&v, true, true), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&inner, "inner", &v));
    ZelPropertyValueDestruct(&v);
    ASSERT_NE(ZelPropertyValueConstructProperties(&v, &inner, true), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&outer, "outer", &v));
    ZelPropertyValueDestruct(&v);
    ASSERT_TRUE(ZelPropertiesSetIntCStr(&outer, "count", -3, true));
    ASSERT_TRUE(ZelPropertiesSetUintCStr(&outer, "size", 7, true));
    ASSERT_NE(ZelPropertyValueConstructFloat64(&v, 0.25, true), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&outer, "ratio", &v));
    ZelPropertyValueDestruct(&v);
    ASSERT_NE(ZelPropertyValueConstructCStr(&v, "a<b", true, a), nullptr);
    ASSERT_TRUE(ZelPropertiesSetPropertyCStr(&outer, "text", &v));
    ZelPropertyValueDestruct(&v);
    ASSERT_TRUE(ZelPropertiesSetVoidPtrCStr(&outer, "pointer", &outer, true)); // left out

    ZelVector_ZelXmppMucMediaProperty props;
    ZelVector_ZelXmppMucMediaPropertyConstruct(&props, a);
    ASSERT_TRUE(ZelXmppRoomServiceFlattenProperties("", &outer, &props, a));
    std::string written;
    for (ZelSizeT n = 0; n < ZelVector_ZelXmppMucMediaPropertySize(&props); ++n) {
        ZelString out;
        ZelStringConstructDefault(&out, a);
        ASSERT_TRUE(ZelXmppMucMediaPropertyEncode(ZelVector_ZelXmppMucMediaPropertyAt(&props, n), "prop", "", ZELXMPPMUCMEDIA_NAMESPACE, "", 0, &out));
        written += std::string(ZelStringCStr(&out)) + "\n";
        ZelStringDestruct(&out);
    }
    const std::string ns = std::string(" xmlns=\"") + ZELXMPPMUCMEDIA_NAMESPACE + "\"";
    EXPECT_EQ(written, "<prop" + ns + " name=\"count\" value=\"-3\" type=\"int\"></prop>\n"
                       "<prop" + ns + " name=\"outer.inner\" value=\"true\" type=\"bool\"></prop>\n"
                       "<prop" + ns + " name=\"ratio\" value=\"0.2500000000\" type=\"double\"></prop>\n"
                       "<prop" + ns + " name=\"size\" value=\"7\" type=\"uint\"></prop>\n"
                       "<prop" + ns + " name=\"text\" value=\"a&lt;b\" type=\"string\"></prop>\n");
    ZelVector_ZelXmppMucMediaPropertyDestruct(&props);
    ZelPropertiesDestruct(&outer);
    ZelPropertiesDestruct(&inner);
    ZelXmppUninitialize();
}

} // namespace xmpproomserviceunit
