/* The public face of the veVazevid plug-in: the seven entry points the
 * scripting host calls and the callbacks the host hands over. The plug-in
 * and the host program both include this header; it is plain C so any host
 * can use it.
 *
 * Binary interface:
 *  - On 32-bit Windows, the plug-in's home, every entry point and every
 *    host callback uses __stdcall, the convention of the Windows API (the
 *    callee removes its arguments), with the one exception of nbMessage
 *    below. Each argument is one 32-bit value: an integer, a pointer or a
 *    Boolean. The DLL exports the seven names undecorated (nbInitPlugIn, not
 *    _nbInitPlugIn@16), so a host finds them with GetProcAddress.
 *  - Elsewhere (the Linux build, driven by the stand-in host) VV_CALL is
 *    empty: the platform's C convention, with native integers and pointers.
 *  - nbMessage takes whatever the host passes. Only the caller knows how
 *    many arguments it pushed, so nbMessage uses the C convention
 *    (__cdecl, the caller removes the arguments) on every platform: a host
 *    calls it through a __cdecl pointer with any number of 32-bit
 *    arguments, the first being the message number. It does nothing.
 *  - A Boolean is a 32-bit int: 0 is false, anything else true; the plug-in
 *    answers 0 or 1.
 *  - Strings are zero-terminated 8-bit strings in the ANSI code page of the
 *    Windows system (on Linux: UTF-8). The plug-in's own fixed texts (title,
 *    author, description, action hints) are code page 1251 byte strings on
 *    every platform.
 *  - A string that changes owner is a global-memory block:
 *    GlobalAlloc(GMEM_FIXED, length + 1), released with GlobalFree (on
 *    Linux the C library heap, malloc and free). Either side may free what
 *    the other allocated.
 *  - All calls come from one thread, one at a time.
 *  - No exception ever crosses an entry point: every export catches
 *    everything, including allocation failure, and turns it into its
 *    documented result (false for the Boolean exports, nothing otherwise).
 */
#ifndef VEVAZEVID_API_H_
#define VEVAZEVID_API_H_

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
/* The exports are listed, undecorated, in plugin/veVazevid.def. */
#define VV_API_EXPORT
#if defined(_MSC_VER)
#define VV_CALL __stdcall
#define VV_CDECL __cdecl
#else
#define VV_CALL __attribute__((stdcall))
#define VV_CDECL __attribute__((cdecl))
#endif
#else
#define VV_API_EXPORT __attribute__((visibility("default")))
#define VV_CALL
#define VV_CDECL
#endif

/* Boolean as passed across the interface: 0 false, 1 true. */
typedef int vvBool;

/* Registers one action. `kinds` points at paramCount kind bytes (all 1
 * from this plug-in); lastKindIndex is paramCount - 1. The texts stay
 * owned by the plug-in and live as long as it is loaded. The result is
 * ignored. */
typedef vvBool(VV_CALL* vvAddActionProc)(int actionId, const char* name, const char* hint,
                                         const unsigned char* kinds, int lastKindIndex, int paramCount);

/* The second callback of nbRegisterPlugIn: kept, never called (so its
 * arguments do not matter). */
typedef void(VV_CALL* vvReservedProc)(void);

/* Reads a script variable. The plug-in sets *slot to null before the call;
 * the host stores there a global-memory copy of the variable's value, or
 * leaves it null. The plug-in copies the text and frees the block. Variable
 * names include their square brackets, e.g. "[veVazevidError]". */
typedef void(VV_CALL* vvGetVarProc)(const char* name, char** slot);

/* Sets a script variable; a null value means the empty string. The host
 * copies the text; the plug-in keeps ownership of both arguments. */
typedef void(VV_CALL* vvSetVarProc)(const char* name, const char* value);

/* Keeps `opaque` (never used) and fills the three slots, in this order, with
 * global-memory copies of the title, the author line and the description; a
 * slot that already holds a block has it freed first. A null slot address is
 * skipped. Afterwards the blocks belong to the host. */
VV_API_EXPORT void VV_CALL nbInitPlugIn(void* opaque, char** title, char** author, char** description);

/* Keeps the four callbacks (a later call replaces them) and registers the
 * eight actions through addAction, in the order of ids 1, 2, 8, 3, 4, 5, 6,
 * 7. Must precede any nbExecAction. */
VV_API_EXPORT void VV_CALL nbRegisterPlugIn(vvAddActionProc addAction, vvReservedProc reserved,
                                            vvGetVarProc getVar, vvSetVarProc setVar);

/* Keep the value; never used. */
VV_API_EXPORT void VV_CALL nbRegisterScriptProcessor(void* opaque);
VV_API_EXPORT void VV_CALL nbRegisterInterfaceAccess(void* opaque);

/* Host notifications: takes whatever the host passes (the C convention,
 * see above) and returns at once. */
VV_API_EXPORT void VV_CDECL nbMessage(int message, ...);

/* Shows the parameter dialog of an action. `slots` is the host's array of
 * global-memory string slots, at least as many as the action's parameter
 * count; the plug-in may replace a slot (freeing the old block). True when
 * the user confirmed; false when cancelled or for an unknown id, in which
 * case the slots are untouched. What the slots hold afterwards belongs to
 * the host. */
VV_API_EXPORT vvBool VV_CALL nbEditAction(int actionId, char** slots);

/* Runs an action. `params` holds one string pointer per registered
 * parameter; exactly that many are read, a null pointer reads as the empty
 * string, and nothing is written. Ids outside 1..8 give false without any
 * callback. Results for the script travel through the SetVar callback. */
VV_API_EXPORT vvBool VV_CALL nbExecAction(int actionId, const char* const* params);

/* Pointer types of the exports, for hosts that load the library at run
 * time. */
typedef void(VV_CALL* vvInitPlugInFn)(void*, char**, char**, char**);
typedef void(VV_CALL* vvRegisterPlugInFn)(vvAddActionProc, vvReservedProc, vvGetVarProc, vvSetVarProc);
typedef void(VV_CALL* vvRegisterOpaqueFn)(void*);
typedef void(VV_CDECL* vvMessageFn)(int, ...);
typedef vvBool(VV_CALL* vvEditActionFn)(int, char**);
typedef vvBool(VV_CALL* vvExecActionFn)(int, const char* const*);

#ifdef __cplusplus
}
#endif

#endif /* VEVAZEVID_API_H_ */
