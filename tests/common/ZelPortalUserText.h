// The portal user-service values seen as text in tests: any generated writer's output as a
// std::string ("!" when the writer reports a failure), written the way the portal's SOAP writers
// call it.
#ifndef ZEL_TESTS_PORTAL_USER_TEXT_H
#define ZEL_TESTS_PORTAL_USER_TEXT_H

#include <string>

#include "Os/ZelMemory.h"
#include "Xsd/ZelPortalUserProtocolXsd.h"
#include "common/ZelTestText.h"

namespace zeltest {

template <class T>
using PortalEncodeFn = ZelBool (*)(const T *, const char *, const char *, const char *, const char *, ZelUint32,
                                   ZelString *);

// The element `name` with `ns` declared on it and `scope` the namespace in effect inside it.
template <class T>
std::string PortalWrite(PortalEncodeFn<T> encode, const T *value, const char *name, const char *ns, const char *scope,
                        ZelAllocator *allocator = ZelAllocatorGetDefault())
{
    ZelString out;
    ZelStringConstructDefault(&out, allocator);
    const bool ok = encode(value, name, "", ns, scope, 0, &out);
    std::string text = ok ? Str(&out) : std::string("!");
    ZelStringDestruct(&out);
    return text;
}

// A message as the SOAP body writes it: its element declares the user-service namespace, which
// is then in scope.
template <class T>
std::string PortalMessage(PortalEncodeFn<T> encode, const T *value, const char *name)
{
    return PortalWrite(encode, value, name, ZELPORTALUSERPROTOCOL_NAMESPACE, ZELPORTALUSERPROTOCOL_NAMESPACE);
}

} // namespace zeltest

#endif
