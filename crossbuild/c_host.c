/* A minimal scripting host written in C from the host contract alone (it
 * does not include the plug-in's header): it loads the plug-in, hands over
 * its callbacks (__stdcall on 32-bit Windows), and runs every action once or
 * more in a temporary folder, printing what each call answered and every
 * variable the plug-in set, in order. It checks the results it can know
 * beforehand and, on 32-bit Windows, that every call leaves the stack as it
 * found it. The transcript of the Windows build under Wine must equal the
 * one of the Linux build.
 *
 *   c_host PLUGIN FOLDER     (FOLDER: an empty folder to work in)
 *
 * Exit status 0 when every check passed, 1 otherwise, 2 for a usage error.
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#define HOST_CALL __stdcall
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#define HOST_CALL
#define __cdecl
#endif

/* The contract: 32-bit values; strings are zero-terminated; strings that
 * change owner are GlobalAlloc(GMEM_FIXED) blocks (the C heap on Linux). */
typedef int HostBool;
typedef HostBool(HOST_CALL* AddActionProc)(int id, const char* name, const char* hint,
                                           const unsigned char* kinds, int lastKind, int count);
typedef void(HOST_CALL* UnusedProc)(void);
typedef void(HOST_CALL* GetVarProc)(const char* name, char** slot);
typedef void(HOST_CALL* SetVarProc)(const char* name, const char* value);

typedef void(HOST_CALL* InitPlugInFn)(void* opaque, char** title, char** author, char** description);
typedef void(HOST_CALL* RegisterPlugInFn)(AddActionProc, UnusedProc, GetVarProc, SetVarProc);
typedef void(HOST_CALL* RegisterOpaqueFn)(void* opaque);
typedef void(__cdecl* MessageFn)(int message, ...);
typedef HostBool(HOST_CALL* EditActionFn)(int id, char** slots);
typedef HostBool(HOST_CALL* ExecActionFn)(int id, const char** params);

static int failures = 0;

static void Fail(const char* what) {
  printf("CHECK FAILED: %s\n", what);
  ++failures;
}

/* ---- global memory ---- */
static char* HostAlloc(size_t n) {
#ifdef _WIN32
  return (char*)GlobalAlloc(GMEM_FIXED, n);
#else
  return (char*)malloc(n);
#endif
}
static void HostFree(void* p) {
  if (p == NULL) return;
#ifdef _WIN32
  GlobalFree(p);
#else
  free(p);
#endif
}
static char* HostCopy(const char* text) {
  size_t n = strlen(text);
  char* block = HostAlloc(n + 1);
  memcpy(block, text, n + 1);
  return block;
}

/* ---- the stack check (32-bit Windows: the callee removes its arguments) ---- */
#if defined(_WIN32) && defined(__i386__)
#define READ_SP(v) __asm__ volatile("movl %%esp, %0" : "=r"(v))
#define CHECKED(call)                                                                                    \
  do {                                                                                                   \
    unsigned long before_, after_;                                                                       \
    READ_SP(before_);                                                                                    \
    call;                                                                                                \
    READ_SP(after_);                                                                                     \
    if (before_ != after_) {                                                                             \
      printf("CHECK FAILED: the stack moved by %ld bytes in %s\n", (long)after_ - (long)before_, #call); \
      ++failures;                                                                                        \
    }                                                                                                    \
  } while (0)
#else
#define CHECKED(call) call
#endif

/* ---- script variables ---- */
#define MAX_VARS 64
static char* varNames[MAX_VARS];
static char* varValues[MAX_VARS];
static int varCount = 0;
static int callbackCalls = 0;

static int FindVar(const char* name) {
  int i;
  for (i = 0; i < varCount; ++i)
    if (strcmp(varNames[i], name) == 0) return i;
  return -1;
}
static void PutVar(const char* name, const char* value) {
  int i = FindVar(name);
  if (i < 0) {
    if (varCount == MAX_VARS) return;
    i = varCount++;
    varNames[i] = strdup(name);
    varValues[i] = NULL;
  }
  free(varValues[i]);
  varValues[i] = strdup(value);
}

/* Prints a value with \\, \r, \n, \t and other control bytes escaped. */
static void PrintEscaped(const char* text) {
  const unsigned char* p = (const unsigned char*)text;
  for (; *p; ++p) {
    if (*p == '\\')
      printf("\\\\");
    else if (*p == '\r')
      printf("\\r");
    else if (*p == '\n')
      printf("\\n");
    else if (*p == '\t')
      printf("\\t");
    else if (*p < 0x20)
      printf("\\x%02X", *p);
    else
      putchar(*p);
  }
}

static HostBool HOST_CALL OnAddAction(int id, const char* name, const char* hint, const unsigned char* kinds,
                                      int lastKind, int count) {
  int k;
  ++callbackCalls;
  printf("  action %d %s count=%d last=%d kinds=", id, name, count, lastKind);
  for (k = 0; k <= lastKind; ++k) printf("%s%d", k ? "," : "", kinds[k]);
  printf(" hint=");
  PrintEscaped(hint);
  printf("\n");
  if (lastKind != count - 1) Fail("the last kind index is the count - 1");
  return 1;
}
static void HOST_CALL OnUnused(void) { Fail("the second callback is never called"); }
static void HOST_CALL OnGetVar(const char* name, char** slot) {
  int i = FindVar(name);
  ++callbackCalls;
  if (*slot != NULL) Fail("the plug-in nulls the slot before GetVar");
  if (i >= 0) *slot = HostCopy(varValues[i]);
}
static void HOST_CALL OnSetVar(const char* name, const char* value) {
  ++callbackCalls;
  PutVar(name, value != NULL ? value : "");
  printf("    ");
  PrintEscaped(name);
  printf("=");
  PrintEscaped(value != NULL ? value : "");
  printf("\n");
}

/* ---- the plug-in ---- */
static InitPlugInFn initPlugIn;
static RegisterPlugInFn registerPlugIn;
static RegisterOpaqueFn registerScriptProcessor, registerInterfaceAccess;
static MessageFn message;
static EditActionFn editAction;
static ExecActionFn execAction;

static void* Find(void* library, const char* name) {
  void* symbol;
#ifdef _WIN32
  symbol = (void*)GetProcAddress((HMODULE)library, name);
#else
  symbol = dlsym(library, name);
#endif
  if (symbol == NULL) {
    printf("the plug-in has no export %s\n", name);
    exit(1);
  }
  return symbol;
}

static HostBool Exec(int id, int count, const char* p1, const char* p2, const char* p3, const char* p4,
                     const char* p5) {
  const char* params[5];
  HostBool result;
  params[0] = p1;
  params[1] = p2;
  params[2] = p3;
  params[3] = p4;
  params[4] = p5;
  printf("exec %d:", id);
  {
    int k;
    for (k = 0; k < count; ++k) {
      printf(" \"");
      PrintEscaped(params[k] != NULL ? params[k] : "(null)");
      printf("\"");
    }
  }
  printf("\n");
  CHECKED(result = execAction(id, params));
  printf("  result=%d\n", result);
  return result;
}

static const char* Var(const char* name) {
  int i = FindVar(name);
  return i >= 0 ? varValues[i] : "";
}

static void Expect(int ok, const char* what) {
  if (!ok) Fail(what);
}

static char* ReadDiskFile(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  char* data;
  if (f == NULL) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = (char*)malloc((size_t)*size + 1);
  if (fread(data, 1, (size_t)*size, f) != (size_t)*size) *size = -1;
  fclose(f);
  return data;
}

static void WriteDiskFile(const char* path, const char* data, size_t size) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return;
  fwrite(data, 1, size, f);
  fclose(f);
}

int main(int argc, char** argv) {
  void* library;
  char *title = NULL, *author = NULL, *description = NULL;
  char* slots[4];
  int k, calls;
  char big[70000];
  long size = 0;
  char* back;

  if (argc != 3) {
    fprintf(stderr, "usage: c_host PLUGIN FOLDER\n");
    return 2;
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY); /* the same bytes as on Linux */
  library = (void*)LoadLibraryA(argv[1]);
  if (library == NULL || !SetCurrentDirectoryA(argv[2])) {
#else
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL || chdir(argv[2]) != 0) {
#endif
    printf("cannot load %s or enter %s\n", argv[1], argv[2]);
    return 1;
  }
  initPlugIn = (InitPlugInFn)Find(library, "nbInitPlugIn");
  registerPlugIn = (RegisterPlugInFn)Find(library, "nbRegisterPlugIn");
  registerScriptProcessor = (RegisterOpaqueFn)Find(library, "nbRegisterScriptProcessor");
  registerInterfaceAccess = (RegisterOpaqueFn)Find(library, "nbRegisterInterfaceAccess");
  message = (MessageFn)Find(library, "nbMessage");
  editAction = (EditActionFn)Find(library, "nbEditAction");
  execAction = (ExecActionFn)Find(library, "nbExecAction");

  /* Information, with a slot that already holds a block. */
  title = HostCopy("old title");
  CHECKED(initPlugIn((void*)0x1234, &title, &author, &description));
  printf("title=");
  PrintEscaped(title);
  printf("\nauthor=");
  PrintEscaped(author);
  printf("\ndescription=");
  PrintEscaped(description);
  printf("\n");
  Expect(strcmp(title, "veVazevid [1.09]") == 0, "the title");
  Expect(author != NULL && author[0] != '\0', "an author line");
  HostFree(title);
  HostFree(author);
  HostFree(description);

  CHECKED(registerScriptProcessor((void*)0x5678));
  CHECKED(registerInterfaceAccess((void*)0x9ABC));
  /* nbMessage takes whatever the host passes, in the C convention. */
  CHECKED(message(1));
  CHECKED(message(2, 3, 4));
  CHECKED(message(5, 6, 7, 8, 9, 10, 11));

  printf("register\n");
  calls = callbackCalls;
  CHECKED(registerPlugIn(OnAddAction, OnUnused, OnGetVar, OnSetVar));
  Expect(callbackCalls - calls == 8, "eight actions registered");

  /* Unknown ids: false and no callback. */
  calls = callbackCalls;
  Expect(!Exec(0, 0, NULL, NULL, NULL, NULL, NULL), "id 0 is refused");
  Expect(!Exec(9, 0, NULL, NULL, NULL, NULL, NULL), "id 9 is refused");
  Expect(callbackCalls == calls, "no callback for an unknown id");

  /* The actions on a compressed storage. */
  WriteDiskFile("a.txt", "first line\r\nsecond line\nthird line\r", 35);
  for (k = 0; k < (int)sizeof big; ++k) big[k] = (char)((k * 7 + k / 251) & 0xFF);
  WriteDiskFile("big.bin", big, sizeof big);
  Exec(4, 3, "store.vv", "", "1", NULL, NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-000") == 0, "create");
  Exec(4, 3, "store.vv", "", "1", NULL, NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-010") == 0, "create again");
  Exec(1, 4, "store.vv", "a.txt", "", "1", NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-000") == 0, "put a.txt");
  Exec(1, 4, "store.vv", "big.bin", "", "1", NULL);
  Exec(1, 4, "store.vv", "missing.txt", "", "1", NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-002") == 0, "put a missing file");
  Exec(1, 4, "nostore.vv", "a.txt", "", "1", NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-001") == 0, "put into a missing storage");
  PutVar("[veVazevidVar]", "saved\r\ntext");
  Exec(7, 4, "store.vv", "notes.txt", "", "1", NULL);
  Exec(5, 3, "store.vv", "", "1", NULL, NULL);
  for (k = 0; k < 4; ++k)
    Exec(3, 5, "store.vv", "", "a.txt", k == 0 ? "0" : k == 1 ? "2" : k == 2 ? "-3" : "7", "1");
  Exec(3, 5, "store.vv", "", "a.txt", "$1", "1");
  Exec(3, 5, "store.vv", "", "nothere.txt", "0", "1");
  Exec(6, 4, "store.vv", "notes.txt", "", "1", NULL);
  Exec(6, 4, "store.vv", "a.txt", "", "1", NULL);
#ifdef _WIN32
  CreateDirectoryA("out", NULL);
#else
  mkdir("out", 0777);
#endif
  Exec(2, 5, "store.vv", "big.bin", "", "out", "1");
  Expect(strcmp(Var("[veVazevidError]"), "vqST-000") == 0, "extract big.bin");
  back = ReadDiskFile("out/big.bin", &size);
  Expect(back != NULL && size == (long)sizeof big && memcmp(back, big, sizeof big) == 0,
         "the extracted file equals the original");
  free(back);
  Exec(2, 5, "store.vv", "nothere.txt", "", "out", "1");
  Exec(8, 4, "store.vv", "a.txt", "", "1", NULL);
  Exec(8, 4, "store.vv", "a.txt", "", "1", NULL);
  Exec(5, 3, "store.vv", "", "1", NULL, NULL);
  /* Null parameters read as empty. */
  Exec(5, 3, NULL, NULL, NULL, NULL, NULL);

  /* A protected storage, raw. */
  Exec(4, 3, "secret.vv", "correct horse", "0", NULL, NULL);
  Exec(1, 4, "secret.vv", "a.txt", "correct horse", "0", NULL);
  Exec(5, 3, "secret.vv", "correct horse", "0", NULL, NULL);
  Exec(5, 3, "secret.vv", "wrong", "0", NULL, NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-005") == 0, "a wrong password");
  Exec(3, 5, "secret.vv", "wrong", "a.txt", "0", "0");
  Exec(8, 4, "secret.vv", "a.txt", "wrong", "0", NULL);
  Exec(3, 5, "secret.vv", "correct horse", "a.txt", "1", "0");
  Exec(4, 3, "long.vv", "123456789012345678901234567890123", "0", NULL, NULL);
  Expect(strcmp(Var("[veVazevidError]"), "vqST-011") == 0, "a password over 32 characters");

  /* The text-only actions edit without a dialog: placeholders replace the
   * host's blocks. */
  for (k = 0; k < 4; ++k) slots[k] = HostCopy("old");
  {
    HostBool edited;
    CHECKED(edited = editAction(7, slots));
    printf("edit 7: result=%d slots=%s,%s,%s,%s\n", edited, slots[0], slots[1], slots[2], slots[3]);
    Expect(edited && strcmp(slots[3], "value4") == 0, "the placeholders of action 7");
    CHECKED(edited = editAction(42, slots));
    Expect(!edited, "edit refuses an unknown id");
  }
  for (k = 0; k < 4; ++k) HostFree(slots[k]);

  printf("%s\n", failures == 0 ? "all checks passed" : "some checks failed");
  return failures == 0 ? 0 : 1;
}
