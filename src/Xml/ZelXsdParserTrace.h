// ZelXsdParserTrace: a test build's view of the order in which the parser calls the callbacks
// of generated schema code. Generated parse callbacks start with ZEL_XSD_TRACE(), which is
// nothing unless the code is compiled with ZEL_XSD_TRACE_CALLBACKS; then it hands the
// callback's own name to the hook that a test installed (none by default).
#ifndef ZEL_XML_XSD_PARSER_TRACE_H
#define ZEL_XML_XSD_PARSER_TRACE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZelXsdTraceHook)(const char *callback, void *context);

/* Installs the hook (NULL removes it) and returns the one it replaces. The hook is called on
   the parsing thread; install it while no parse runs. */
ZelXsdTraceHook ZelXsdSetTraceHook(ZelXsdTraceHook hook, void *context);

/* Reports one callback to the installed hook, if any. */
void ZelXsdTraceCallback(const char *callback);

#ifdef __cplusplus
}
#endif

#ifdef ZEL_XSD_TRACE_CALLBACKS
#define ZEL_XSD_TRACE() ZelXsdTraceCallback(__func__)
#else
#define ZEL_XSD_TRACE() ((void)0)
#endif

#endif
