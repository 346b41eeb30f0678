#!/usr/bin/env python3
"""Writes the build tree's copy of libzpaq 7.15 (libzpaq.h, libzpaq.cpp) from
Debian's zpaq source package, changed so that a ZPAQL program from a file can
always be stopped and its compiled code is never writable and executable at
once:

- The interpreter loop calls libzpaq::ZpaqlProgress every 16,384 instructions
  and when the program halts.
- The JIT compiler (x86-32 and x86-64) makes every backward ZPAQL jump (jt,
  jf, jmp, lj to the same or an earlier address) take the bytes of code from
  its target to its own end off a budget, and ZPAQL::run takes the program's
  length off it after every return. Between two backward jumps taken the
  code runs forward only, from the first one's target to the second one, so
  the bytes run exceed the jumps' charges by at most the last target's
  address, which the charge at the return covers: whatever the shape of the
  program (a loop body of 60 KB, no loop at all, nested loops), the budget
  bounds the code run. When it is spent inside the code, the compiled code saves the machine
  state and the jump's target and returns 5; ZPAQL::run then calls
  ZpaqlProgress, which may throw to end the walk, and otherwise resumes the
  code at the saved target. When it is spent at a return, ZPAQL::run calls
  ZpaqlProgress before it returns.
- The JIT compiler compiles a run of identical swaps (b<>a ... *d<>a) swap by
  swap; its test for a run of ++ or --, which it merges into one add or sub,
  also took the swaps, so two swaps in a row ran as one.
- Executable memory is mapped read-write, filled, then made read-execute
  (mprotect or VirtualProtect) before it first runs.
- Where no executable memory can be had, or where the thread asked for it
  with ZpaqlUseJit(false), the interpreter runs instead. The first refusal of
  executable memory is reported once through ZpaqlJitUnavailable.
- The ZPAQL machines' H and M arrays live from block to block: clear() no
  longer frees them, and init() reuses them when they are large enough
  (Array::zresize), clearing only what may have been written. libzpaq sized
  them afresh for every block (the LZ77 post-processor's M alone takes
  1 MiB), so every block touched fresh pages, and a page fault costs as much
  as clearing a dozen pages. On Unix those of 1 MiB or more are mapped from
  fresh zero pages, so that only pages a program touches are ever made, and
  only those are cleared for the next block (mincore finds them; whatever it
  does not report as resident is dropped with madvise, so swapped-out pages
  come back as zeros too). Builds with AddressSanitizer keep calloc.
- An exception thrown by the output writer inside compiled code travels back
  as the same exception, not as libzpaq's generic "Write error", and an error
  instruction gives the interpreter's message.

Every change must find its text exactly once, so a different libzpaq fails
the build instead of building unchecked code.

Usage: patch_libzpaq.py ZPAQ_SOURCE_DIR OUTPUT_DIR
"""
import os
import sys


def replace(text, old, new, what):
    count = text.count(old)
    if count != 1:
        sys.exit("patch_libzpaq: %s: expected the text once, found it %d times" % (what, count))
    return text.replace(old, new)


def patch_header(text):
    text = replace(text, """  int rcode_size;     // length of rcode
  U8* rcode;          // JIT code for run()
""", """  int rcode_size;     // length of rcode
  U8* rcode;          // JIT code for run(), read-execute once assembled
  U32 jitBudget;      // bytes of code left to run before ZpaqlProgress
  U8* jitResume;      // where compiled code resumes after returning 5
  int jitResumeEntry; // offset in rcode of the code that resumes there
  bool jitRefused;    // no executable memory: interpret
""", "ZPAQL members")
    text = replace(text, """  int predict0();       // default
""", """  int predict0();       // default
  bool jitRefused;      // no executable memory: interpret
""", "Predictor members")
    text = replace(text, """namespace libzpaq {
""", """namespace libzpaq {

// Hooks of the hosting program (defined there). ZpaqlProgress gets the
// number of ZPAQL instructions run since its last call (for compiled code,
// a bound: the bytes of code it can have run); it may throw to end the run.
// ZpaqlJitUnavailable is called when no executable memory can be had.
void ZpaqlProgress(unsigned steps);
void ZpaqlJitUnavailable();
// Whether ZPAQL programs are compiled on the calling thread (default true).
// Read when a program is about to run for the first time.
void ZpaqlUseJit(bool use);
bool ZpaqlJitUsed();
""", "hook declarations")
    # The ZPAQL arrays: kept while large enough, large ones from fresh pages.
    text = replace(text, """template <typename T>
class Array {""", """// Zero-filled memory of nb bytes from fresh pages of the system, or null;
// freed by freeZeroed(p, nb). clearZeroed(p, nb) makes such memory all zero
// again, touching only the pages that were made.
void* allocZeroed(size_t nb);
void freeZeroed(void* p, size_t nb);
void clearZeroed(void* p, size_t nb);
// The smallest array that Array::zresize maps from fresh pages.
#if defined(__SANITIZE_ADDRESS__)
#define LIBZPAQ_FRESH_ARRAYS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIBZPAQ_FRESH_ARRAYS 0
#endif
#endif
#if !defined(LIBZPAQ_FRESH_ARRAYS) && defined(unix)
#define LIBZPAQ_FRESH_ARRAYS 1
#endif
#ifndef LIBZPAQ_FRESH_ARRAYS
#define LIBZPAQ_FRESH_ARRAYS 0
#endif
const size_t freshArrayBytes=LIBZPAQ_FRESH_ARRAYS ? size_t(1)<<20 : size_t(-1);

template <typename T>
class Array {""", "Array declaration")
    text = replace(text, """  int offset;  // distance back in bytes to start of actual allocation
""", """  int offset;  // distance back in bytes to start of actual allocation
  size_t cap;  // bytes allocated at data-offset, 0 when none
  bool mapped; // allocated by allocZeroed
""", "Array members")
    text = replace(text, """  Array(size_t sz=0, int ex=0): data(0), n(0), offset(0) {""",
                   """  Array(size_t sz=0, int ex=0): data(0), n(0), offset(0), cap(0), mapped(false) {""",
                   "Array constructor")
    text = replace(text, """  void resize(size_t sz, int ex=0); // change size, erase content to zeros
""", """  void resize(size_t sz, int ex=0); // change size, erase content to zeros
  // Like resize, but keeps the memory while it is large enough; large arrays
  // come from allocZeroed.
  void zresize(size_t sz, int ex=0);
""", "Array zresize declaration")
    text = replace(text, """    assert((char*)data-offset);
    ::free((char*)data-offset);
  }
  n=0;
  offset=0;""", """    assert((char*)data-offset);
    if (mapped) freeZeroed((char*)data-offset, cap);
    else ::free((char*)data-offset);
  }
  n=0;
  offset=0;
  cap=0;
  mapped=false;""", "Array free")
    text = replace(text, """  data=(T*)::calloc(nb, 1);
  if (!data) n=0, error("Out of memory");""", """  data=(T*)::calloc(nb, 1);
  if (!data) n=0, error("Out of memory");
  cap=nb;""", "Array allocation")
    text = replace(text, """//////////////////////////// SHA1 ////////////////////////////""", """template<typename T>
void Array<T>::zresize(size_t sz, int ex) {
  while (ex>0) {
    if (sz>sz*2) error("Array too big");
    sz*=2, --ex;
  }
  const size_t nb=128+sz*sizeof(T);
  if (sz==0 || nb<=128 || (nb-128)/sizeof(T)!=sz) {
    resize(sz);
    return;
  }
  if (n>0 && nb<=cap) {  // large enough: cleared, kept
    if (mapped) clearZeroed((char*)data-offset, cap);
    else memset((char*)data-offset, 0, cap);
    n=sz;
    return;
  }
  if (nb<freshArrayBytes) {
    resize(sz);
    return;
  }
  resize(0);
  char* p=(char*)allocZeroed(nb);
  if (!p) error("Out of memory");
  mapped=true;
  cap=nb;
  n=sz;
  offset=64;
  data=(T*)(p+offset);
}

//////////////////////////// SHA1 ////////////////////////////""", "Array zresize")
    return text


PROLOGUE_START = """  // Start of run(): Save x86 and load ZPAQL registers
  const int start=o;
  assert(start>=16);
"""


def patch_source(text):
    # The interpreter loop.
    text = replace(text, "while (execute()) ;",
                   "{ unsigned steps = 0; while (execute()) if (++steps == 16384) "
                   "{ steps = 0; ZpaqlProgress(16384); } ZpaqlProgress(steps); }",
                   "interpreter loop")

    # Executable memory: mapped read-write, made read-execute by protectx();
    # a refusal leaves p null instead of failing.
    text = replace(text, """#ifdef unix
    p=(U8*)mmap(0, newsize, PROT_READ|PROT_WRITE|PROT_EXEC,
                MAP_PRIVATE|MAP_ANON, -1, 0);
    if ((void*)p==MAP_FAILED) p=0;
#else
    p=(U8*)VirtualAlloc(0, newsize, MEM_RESERVE|MEM_COMMIT,
                        PAGE_EXECUTE_READWRITE);
#endif
    if (p)
      n=newsize;
    else {
      n=0;
      error("allocx failed");
    }
  }
#endif
}
""", """#ifdef unix
    p=(U8*)mmap(0, newsize, PROT_READ|PROT_WRITE,
                MAP_PRIVATE|MAP_ANON, -1, 0);
    if ((void*)p==MAP_FAILED) p=0;
#else
    p=(U8*)VirtualAlloc(0, newsize, MEM_RESERVE|MEM_COMMIT,
                        PAGE_READWRITE);
#endif
    n=p ? newsize : 0;
  }
#endif
}

#ifndef NOJIT
// Makes the n bytes at p read-execute (no longer writable); on failure frees
// them and leaves p null.
static void protectx(U8* &p, int &n) {
  if (!p) return;
#ifdef unix
  const bool ok=mprotect(p, n, PROT_READ|PROT_EXEC)==0;
#else
  DWORD old=0;
  const bool ok=VirtualProtect(p, n, PAGE_EXECUTE_READ, &old)!=0;
#endif
  if (!ok) allocx(p, n, 0);
}

// The thread's choice between compiled code and the interpreter.
static thread_local bool jitWanted=true;

// Bytes of ZPAQL code that compiled code may run between two calls of
// ZpaqlProgress, each of which reports this many: some microseconds, a few
// milliseconds for code whose every step misses the caches (hashd over a
// large H), and more while those steps make fresh pages of H.
static const U32 kJitBudget=1u<<14;
#endif

void ZpaqlUseJit(bool use) {
#ifndef NOJIT
  jitWanted=use;
#else
  (void)use;
#endif
}

bool ZpaqlJitUsed() {
#ifndef NOJIT
  return jitWanted;
#else
  return false;
#endif
}

void* allocZeroed(size_t nb) {
#ifdef unix
  void* p=mmap(0, nb, PROT_READ|PROT_WRITE, MAP_PRIVATE|MAP_ANON, -1, 0);
  return p==MAP_FAILED ? 0 : p;
#else
  return calloc(nb, 1);
#endif
}

void freeZeroed(void* p, size_t nb) {
#ifdef unix
  munmap(p, nb);
#else
  (void)nb;
  free(p);
#endif
}

void clearZeroed(void* p, size_t nb) {
#ifdef unix
  // Pages that were made are cleared; the others are dropped, which is free
  // for pages never made and gives zeros for any that were swapped out.
  const size_t page=size_t(sysconf(_SC_PAGESIZE));
  const size_t pages=(nb+page-1)/page;
  unsigned char resident[4096];
  char* const base=(char*)p;
  size_t dropFrom=0, dropped=0;  // pending run of pages to drop
  for (size_t first=0; first<pages; first+=sizeof(resident)) {
    const size_t count=std::min(pages-first, sizeof(resident));
    if (mincore(base+first*page, count*page, resident)!=0) {
      memset(base+first*page, 0, std::min(count*page, nb-first*page));
      continue;
    }
    for (size_t i=0; i<count; ++i) {
      const size_t at=first+i;
      if (resident[i]&1) {
        memset(base+at*page, 0, std::min(page, nb-at*page));
        continue;
      }
      if (dropped>0 && dropFrom+dropped==at) ++dropped;
      else {
        if (dropped>0) madvise(base+dropFrom*page, dropped*page, MADV_DONTNEED);
        dropFrom=at, dropped=1;
      }
    }
  }
  if (dropped>0) madvise(base+dropFrom*page, dropped*page, MADV_DONTNEED);
#else
  memset(p, 0, nb);
#endif
}

// What the output writer threw inside compiled code, for ZPAQL::run to throw
// again once back in its own frame.
static thread_local std::exception_ptr jitWriteError;
""", "allocx")
    text = replace(text, """#include <string.h>
#include <string>
""", """#include <string.h>
#include <exception>
#include <string>
""", "includes")
    # The ZPAQL arrays map memory without the JIT too.
    text = replace(text, """#ifdef unix
#ifndef NOJIT
#include <sys/mman.h>
#endif
#else""", """#ifdef unix
#include <sys/mman.h>
#include <unistd.h>
#else""", "mman include")

    text = replace(text, """static int flush1(ZPAQL* z) {
  try {
    z->flush();
    return 0;
  }
  catch(std::bad_alloc& x) {
    return 2;
  }
  catch(...) {
    return 3;
  }
}""", """static int flush1(ZPAQL* z) {
  try {
    z->flush();
    return 0;
  }
  catch(...) {
    jitWriteError=std::current_exception();
    return 3;
  }
}""", "flush1")

    text = replace(text, """  h.resize(1, hbits);
  m.resize(1, mbits);
  r.resize(256);""", """  h.zresize(1, hbits);
  m.zresize(1, mbits);
  r.resize(256);""", "ZPAQL arrays")
    # H and M live from block to block; init() sizes and clears them.
    text = replace(text, """  header.resize(0);
  h.resize(0);
  m.resize(0);
  r.resize(0);""", """  header.resize(0);
  r.resize(0);""", "ZPAQL clear")

    # Constructors: the new members.
    text = replace(text, """  rcode=0;
  rcode_size=0;
  clear();""", """  rcode=0;
  rcode_size=0;
  jitBudget=0;
  jitResume=0;
  jitResumeEntry=0;
  jitRefused=false;
  clear();""", "ZPAQL constructor")
    text = replace(text, """  pcode=0;
  pcode_size=0;
  initTables=false;""", """  pcode=0;
  pcode_size=0;
  jitRefused=false;
  initTables=false;""", "Predictor constructor")

    # The compiler merges a run of identical ++ or -- into one add or sub.
    # Its test (op%8-1)/2==0 also holds for op%8==0, the swaps (b<>a ... *d<>a),
    # whose run of two was compiled as one swap instead of none.
    text = replace(text, """  if (*hcomp<51 && (*hcomp%8-1)/2==0) {  // ++ or -- opcode""",
                   """  if (*hcomp<51 && (*hcomp%8==1 || *hcomp%8==2)) {  // ++ or -- opcode""",
                   "runs of ++ and --")

    # jt and jf: always the near form, so that a backward one can be sent to
    # its countdown stub at the end of the code.
    text = replace(text, """                if (arg>=128 && arg-257-i>=0 && o-it[arg-257-i]<120)
                  put2(0x7000+256*jtab[op==47][code/4]); // jx short 0
                else
                  put2a(0x0f80+jtab[op==47][code/4], 0); // jx near 0""",
                   """                put2a(0x0f80+jtab[op==47][code/4], 0); // jx near 0""",
                   "jt/jf form")

    # A second entry, before the first: the same prologue, then an indirect
    # jump to jitResume.
    begin = text.index(PROLOGUE_START)
    end = text.index("  // Assemble in multiple passes", begin)
    prologue = text[begin:end]
    load = prologue[len(PROLOGUE_START):]
    resume = ("  // Resume entry: the same prologue, then continue at jitResume.\n"
              "  jitResumeEntry=o;\n" + load +
              "  if (S==8) {\n"
              "    put2l(0x48b8, &jitResume); // mov rax, &jitResume\n"
              "    put2(0xff20);              // jmp [rax]\n"
              "  }\n"
              "  else {\n"
              "    put2a(0xff25, &jitResume); // jmp [jitResume]\n"
              "  }\n\n")
    text = text[:begin] + resume + text[begin:]

    # Countdown stubs, one per backward jump, after the last instruction.
    text = replace(text, """  // Finish first pass
  const int rsize=o;
  if (o>rcode_size) return rsize;
""", """  // One countdown stub per backward jump (jt, jf, jmp, lj to the same or
  // an earlier address): jitBudget -= bytes from the target to the end of
  // the jump; jbe spent; jmp near target; spent: jitResume = target;
  // return 5. The jumps' targets are filled in below.
  Array<int> stub(hlen);
  for (int i=0; i<hlen; ++i) {
    if (it[i]<16) continue;
    const int op=hcomp[i];
    if (op!=39 && op!=47 && op!=63 && op!=255) continue;
    int target=hcomp[i+1];
    if (op==255) target+=hcomp[i+2]*256;
    else {
      if (target>=128) target-=256;
      target+=i+2;
    }
    if (target<0 || target>=hlen || target>i) continue;
    const int span=i+(op==255 ? 3 : 2)-target;
    stub[i]=o;
    if (S==8) {
      put2l(0x48b8, &jitBudget);  // mov rax, &jitBudget
      put2a(0x8128, span);        // sub dword [rax], span
      put2a(0x0f86, 5);           // jbe near spent
      put1a(0xe9, 0);             // jmp near target (filled in below)
      put2l(0x48b8, &jitResume);  // spent: mov rax, &jitResume
      put2l(0x48b9, 0);           // mov rcx, target address (filled in below)
      put3(0x488908);             // mov [rax], rcx
    }
    else {
      put2a(0x812d, &jitBudget);  // sub dword [jitBudget], span
      puta(span);
      put2a(0x0f86, 5);           // jbe near spent
      put1a(0xe9, 0);             // jmp near target (filled in below)
      put2a(0xc705, &jitResume);  // spent: mov dword [jitResume], target
      puta(0);                    // (filled in below)
    }
    put1a(0xb8, 5);               // mov eax, 5
    put1a(0xe9, halt-o-4);        // jmp near halt
  }

  // Finish first pass
  const int rsize=o;
  if (o>rcode_size) return rsize;
""", "countdown stubs")

    text = replace(text, """      op=rcode[o++];  // x86 opcode
      target=it[target]-o;""", """      op=rcode[o++];  // x86 opcode
      if (stub[i]>0) {  // backward: through the countdown stub
        const int jumpTo=it[target];
        int s=stub[i]+(S==8 ? 10+6+6 : 10+6);  // the stub's jmp near target
        assert(rcode[s]==0xe9);
        const int at=o;
        o=s+1;
        puta(jumpTo-(s+5));
        if (S==8) {
          o=s+5+10+2;  // the operand of mov rcx
          put4r(U32(size_t(rcode+jumpTo)));
          put4r(U32(size_t(rcode+jumpTo)>>(S*4)));
        }
        else {
          o=s+5+6;  // the operand of mov dword [jitResume]
          puta(rcode+jumpTo);
        }
        o=at;
        target=stub[i]-o;
      }
      else
        target=it[target]-o;""", "jump fill-in")

    # run(): compiled code while executable memory can be had, resumed after
    # each spent budget; else the interpreter.
    text = replace(text, """void ZPAQL::run(U32 input) {
#ifdef NOJIT
  run0(input);
#else
  if (!rcode) {
    allocx(rcode, rcode_size, (hend*10+4096)&-4096);
    int n=assemble();
    if (n>rcode_size) {
      allocx(rcode, rcode_size, n);
      n=assemble();
    }
    if (!rcode || n<10 || rcode_size<10)
      error("run JIT failed");
  }
  a=input;
  const U32 rc=((int(*)())(&rcode[0]))();
  if (rc==0) return;""", """void ZPAQL::run(U32 input) {
#ifdef NOJIT
  run0(input);
#else
  if (!rcode && !jitRefused && jitWanted) {
    allocx(rcode, rcode_size, (hend*10+4096)&-4096);
    int n=rcode ? assemble() : 0;
    if (rcode && n>rcode_size) {
      allocx(rcode, rcode_size, n);
      n=rcode ? assemble() : 0;
    }
    if (rcode && (n<10 || rcode_size<10 || n>rcode_size))
      error("run JIT failed");
    protectx(rcode, rcode_size);
    if (!rcode) {
      jitRefused=true;
      ZpaqlJitUnavailable();
    }
    jitBudget=kJitBudget;
  }
  if (!rcode) {
    run0(input);
    return;
  }
  a=input;
  jitWriteError=nullptr;
  U32 rc=((int(*)())(&rcode[0]))();
  while (rc==5) {
    ZpaqlProgress(kJitBudget);
    jitBudget=kJitBudget;
    rc=((int(*)())(&rcode[jitResumeEntry]))();
  }
  if (rc==0) {
    // Since the last backward jump (or the start) the code ran forward
    // only: at most the whole program.
    const U32 forward=U32(hend-hbegin+2);
    if (jitBudget>forward) jitBudget-=forward;
    else {
      ZpaqlProgress(kJitBudget);
      jitBudget=kJitBudget;
    }
    return;
  }
  if (rc==3 && jitWriteError) {
    std::exception_ptr thrown=jitWriteError;
    jitWriteError=nullptr;
    std::rethrow_exception(thrown);
  }""", "run")
    # An error instruction in compiled code says what the interpreter says.
    text = replace(text, """  else if (rc==1) libzpaq::error("Bad ZPAQL opcode");""",
                   """  else if (rc==1) libzpaq::error("ZPAQL execution error");""", "error text")

    # The predictor's compiled code: same memory rules, interpreter fallback.
    text = replace(text, """int Predictor::predict() {
#ifdef NOJIT
  return predict0();
#else
  if (!pcode) {
    allocx(pcode, pcode_size, (z.cend*100+4096)&-4096);
    int n=assemble_p();
    if (n>pcode_size) {
      allocx(pcode, pcode_size, n);
      n=assemble_p();
    }
    if (!pcode || n<15 || pcode_size<15)
      error("run JIT failed");
  }""", """int Predictor::predict() {
#ifdef NOJIT
  return predict0();
#else
  if (!pcode && !jitRefused && jitWanted) {
    allocx(pcode, pcode_size, (z.cend*100+4096)&-4096);
    int n=pcode ? assemble_p() : 0;
    if (pcode && n>pcode_size) {
      allocx(pcode, pcode_size, n);
      n=pcode ? assemble_p() : 0;
    }
    if (pcode && (n<15 || pcode_size<15 || n>pcode_size))
      error("run JIT failed");
    protectx(pcode, pcode_size);
    if (!pcode) {
      jitRefused=true;
      ZpaqlJitUnavailable();
    }
  }
  if (!pcode) return predict0();""", "predict")
    text = replace(text, """void Predictor::update(int y) {
#ifdef NOJIT
  update0(y);
#else
  assert(pcode && pcode[5]);""", """void Predictor::update(int y) {
#ifdef NOJIT
  update0(y);
#else
  if (!pcode) {
    update0(y);
    return;
  }
  assert(pcode && pcode[5]);""", "update")
    return text


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: patch_libzpaq.py ZPAQ_SOURCE_DIR OUTPUT_DIR")
    source, out = sys.argv[1], sys.argv[2]
    with open(os.path.join(source, "libzpaq.h"), encoding="latin-1") as f:
        header = patch_header(f.read())
    with open(os.path.join(source, "libzpaq.cpp"), encoding="latin-1") as f:
        body = patch_source(f.read())
    os.makedirs(out, exist_ok=True)
    for name, text in (("libzpaq.h", header), ("libzpaq.cpp", body)):
        path = os.path.join(out, name)
        new = path + ".new"
        with open(new, "w", encoding="latin-1", newline="") as f:
            f.write(text)
        # Only a changed file is replaced, so an unchanged one is not rebuilt.
        old = None
        if os.path.exists(path):
            with open(path, encoding="latin-1", newline="") as f:
                old = f.read()
        if old == text:
            os.remove(new)
        else:
            os.replace(new, path)


if __name__ == "__main__":
    main()
