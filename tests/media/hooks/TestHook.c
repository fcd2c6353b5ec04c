/* A frame hook for the tests: adds a number to the first row of plane 0 and keeps a
   log of its calls that the tests read through HookLog. Built three ways: complete,
   without Configure (NO_CONFIGURE) and without Process (NO_PROCESS). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

struct Picture {
    uint8_t* data[4];
    int linesize[4];
};

struct Context {
    int id;
    int add;
};

static char gLog[4096];
static int gConfigured;

static void Append(const char* AText) {
    strncat(gLog, AText, sizeof gLog - strlen(gLog) - 1);
    strncat(gLog, ";", sizeof gLog - strlen(gLog) - 1);
}

const char* HookLog(void) { return gLog; }

#ifndef NO_CONFIGURE
int Configure(void** ctxp, int argc, char* argv[]) {
    char line[64];
    if (argc > 1 && strcmp(argv[1], "fail") == 0) return 1;
    struct Context* c = calloc(1, sizeof *c);
    c->id = ++gConfigured;
    c->add = argc > 1 ? atoi(argv[1]) : 1;
    *ctxp = c;
    snprintf(line, sizeof line, "configure %d argc %d", c->id, argc);
    Append(line);
    return 0;
}
#endif

#ifndef NO_PROCESS
void Process(void* ctx, struct Picture* pict, int pix_fmt, int width, int height, int64_t pts) {
    char line[96];
    const struct Context* c = ctx;
    const int add = c ? c->add : 1;
    for (int x = 0; x < width; ++x) pict->data[0][x] = (uint8_t)(pict->data[0][x] + add);
    snprintf(line, sizeof line, "process %d fmt %d %dx%d pts %lld", c ? c->id : 0, pix_fmt, width, height,
             (long long)pts);
    Append(line);
}
#endif

void Release(void* ctx) {
    char line[32];
    struct Context* c = ctx;
    snprintf(line, sizeof line, "release %d", c ? c->id : 0);
    Append(line);
    free(c);
}
