/* A host written in C: includes the public plug-in header as C (built as
 * C99 with pedantic errors) and calls every entry point through it, with C
 * callbacks, against the plug-in library. Proves that the header stays plain
 * C and that a C host can register the plug-in, run actions and edit
 * parameters, exchanging host-memory strings both ways.
 *
 * Usage: c_api_check FOLDER (a writable folder for a scratch storage file).
 * Exit status 0 when every check holds; each failed check is printed. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "plugin/veVazevidApi.h"

/* Blocks that change owner are the host's global memory: GlobalAlloc and
 * GlobalFree on Windows, the C heap elsewhere.
 *
 * On Windows the check loads the DLL as a host does, by the undecorated
 * export names through the header's pointer types (the DLL has no import
 * library for __stdcall names); elsewhere it calls the declarations. */
#ifdef _WIN32
#include <windows.h>
static char* HostAlloc(size_t n) { return (char*)GlobalAlloc(GMEM_FIXED, n); }
static void HostFree(void* block) {
  if (block != NULL) GlobalFree(block);
}
static vvInitPlugInFn InitPlugIn;
static vvRegisterPlugInFn RegisterPlugIn;
static vvRegisterOpaqueFn RegisterScriptProcessor;
static vvRegisterOpaqueFn RegisterInterfaceAccess;
static vvMessageFn Message;
static vvEditActionFn EditAction;
static vvExecActionFn ExecAction;
/* A function pointer taken from GetProcAddress's result without a cast
 * between object and function pointers, which pedantic C forbids. */
#define LOAD(var, name)                                         \
  do {                                                          \
    FARPROC proc = GetProcAddress(library, name);               \
    if (proc == NULL) {                                         \
      fprintf(stderr, "c_api_check: the DLL lacks %s\n", name); \
      return 0;                                                 \
    }                                                           \
    memcpy(&var, &proc, sizeof var);                            \
  } while (0)
static int LoadPlugIn(void) {
  HMODULE library = LoadLibraryA("veVazevid.dll");
  if (library == NULL) {
    fprintf(stderr, "c_api_check: cannot load veVazevid.dll\n");
    return 0;
  }
  LOAD(InitPlugIn, "nbInitPlugIn");
  LOAD(RegisterPlugIn, "nbRegisterPlugIn");
  LOAD(RegisterScriptProcessor, "nbRegisterScriptProcessor");
  LOAD(RegisterInterfaceAccess, "nbRegisterInterfaceAccess");
  LOAD(Message, "nbMessage");
  LOAD(EditAction, "nbEditAction");
  LOAD(ExecAction, "nbExecAction");
  return 1;
}
#else
static char* HostAlloc(size_t n) { return (char*)malloc(n); }
static void HostFree(void* block) { free(block); }
#define InitPlugIn nbInitPlugIn
#define RegisterPlugIn nbRegisterPlugIn
#define RegisterScriptProcessor nbRegisterScriptProcessor
#define RegisterInterfaceAccess nbRegisterInterfaceAccess
#define Message nbMessage
#define EditAction nbEditAction
#define ExecAction nbExecAction
static int LoadPlugIn(void) { return 1; }
#endif

static int failures = 0;

#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* What the callbacks saw. */
static int registered[9];
static int registeredCount = 0;
static int registrationOrder[8];
static int callbacks = 0;
static char lastError[64];
static char loadedVar[256];
static const char* savedVar = "first line\nsecond line";

static vvBool VV_CALL AddAction(int actionId, const char* name, const char* hint, const unsigned char* kinds,
                                int lastKindIndex, int paramCount) {
  int i;
  CHECK(name != NULL && hint != NULL && kinds != NULL);
  CHECK(lastKindIndex == paramCount - 1);
  for (i = 0; i < paramCount; ++i) CHECK(kinds[i] == 1);
  if (actionId >= 1 && actionId <= 8) registered[actionId] = paramCount;
  if (registeredCount < 8) registrationOrder[registeredCount] = actionId;
  ++registeredCount;
  return 1;
}

static void VV_CALL Reserved(void) { CHECK(!"the reserved callback is never called"); }

static void VV_CALL GetVar(const char* name, char** slot) {
  ++callbacks;
  CHECK(slot != NULL && *slot == NULL);
  if (strcmp(name, "[veVazevidVar]") == 0) {
    *slot = HostAlloc(strlen(savedVar) + 1);
    strcpy(*slot, savedVar);
  }
}

static void VV_CALL SetVar(const char* name, const char* value) {
  ++callbacks;
  if (value == NULL) value = "";
  if (strcmp(name, "[veVazevidError]") == 0) {
    strncpy(lastError, value, sizeof lastError - 1);
  } else if (strcmp(name, "[veVazevidVar]") == 0) {
    strncpy(loadedVar, value, sizeof loadedVar - 1);
  }
}

static vvBool Exec(int actionId, const char* const* params) {
  callbacks = 0;
  lastError[0] = '\0';
  return ExecAction(actionId, params);
}

int main(int argc, char** argv) {
  static const int expectedOrder[8] = {1, 2, 8, 3, 4, 5, 6, 7};
  char storage[1024];
  char missing[1024];
  char* title = NULL;
  char* author = NULL;
  char* description = HostAlloc(4);
  char* slots[4];
  int i;

  if (argc != 2 || strlen(argv[1]) > 900) {
    fprintf(stderr, "usage: c_api_check FOLDER\n");
    return 2;
  }
  sprintf(storage, "%s/c-api-check.vv", argv[1]);
  sprintf(missing, "%s/c-api-check-missing.vv", argv[1]);
  remove(storage);
  remove(missing);
  if (!LoadPlugIn()) return 1;

  /* The plug-in's texts; the old block in a slot is freed by the plug-in. */
  strcpy(description, "old");
  InitPlugIn(NULL, &title, &author, &description);
  CHECK(title != NULL && strncmp(title, "veVazevid [1.09]", 16) == 0);
  CHECK(author != NULL && description != NULL && strcmp(description, "old") != 0);
  HostFree(title);
  HostFree(author);
  HostFree(description);

  RegisterPlugIn(AddAction, Reserved, GetVar, SetVar);
  CHECK(registeredCount == 8);
  for (i = 0; i < 8 && i < registeredCount; ++i) CHECK(registrationOrder[i] == expectedOrder[i]);
  RegisterScriptProcessor(NULL);
  RegisterInterfaceAccess(NULL);
  Message(1, 2, "three");

  {
    /* An id outside the table: false, no callback. */
    const char* params[5] = {storage, "", "", "", ""};
    CHECK(Exec(0, params) == 0 && callbacks == 0);
    CHECK(Exec(9, params) == 0 && callbacks == 0);
  }
  {
    /* A storage that does not exist. */
    const char* params[3] = {missing, NULL, "0"};
    CHECK(registered[5] == 3);
    CHECK(Exec(5, params) == 0 && strcmp(lastError, "vqST-001") == 0);
  }
  {
    /* Create, save the variable the host hands over, load it back. */
    const char* create[3] = {storage, "", "1"};
    const char* save[4] = {storage, "notes.txt", "", "1"};
    const char* load[4] = {storage, "notes.txt", NULL, "1"};
    CHECK(Exec(4, create) == 1 && strcmp(lastError, "vqST-000") == 0);
    CHECK(Exec(7, save) == 1 && strcmp(lastError, "vqST-000") == 0);
    CHECK(Exec(6, load) == 1 && strcmp(lastError, "vqST-000") == 0);
    CHECK(strcmp(loadedVar, "first line\r\nsecond line\r\n") == 0);
    remove(storage);
  }

  /* Editing without a dialog fills the slots; an unknown id leaves them. */
  for (i = 0; i < 4; ++i) {
    slots[i] = HostAlloc(8);
    strcpy(slots[i], "old");
  }
  CHECK(EditAction(0, slots) == 0 && strcmp(slots[0], "old") == 0);
  CHECK(EditAction(7, slots) == 1);
  CHECK(strcmp(slots[0], "value1") == 0 && strcmp(slots[3], "value4") == 0);
  for (i = 0; i < 4; ++i) HostFree(slots[i]);

  if (failures != 0) {
    fprintf(stderr, "c_api_check: %d checks failed\n", failures);
    return 1;
  }
  printf("c_api_check: the plug-in answered a C host as its header says\n");
  return 0;
}
