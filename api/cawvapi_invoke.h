// CAWVAPI_INVOKE(operation, arguments...): how the tools call a CAWVAPI
// operation, so that one executable works with the platform's CAWVAPI.dll
// whether its operations are __cdecl or __stdcall.
//
// On 32-bit x86 the two conventions agree on everything but who removes the
// arguments from the stack afterwards: a cdecl callee leaves them, a
// stdcall one pops them (`ret N`). The call therefore goes through a thunk
// that keeps ESP in ESI, which both conventions preserve, pushes the
// arguments, calls, and sets ESP back from ESI: right for either callee.
// Every argument of the operations is one 32-bit value (a handle, an
// int32_t or a pointer; cmake/StdcallDef.cmake counts on the same), and
// the result comes back in EAX under both conventions.
//
// Elsewhere (64-bit, Linux) there is one convention, and it is a plain call.
#ifndef CAWVAPI_INVOKE_H_
#define CAWVAPI_INVOKE_H_

#include <stdint.h>

#include "cawvapi.h"

#if defined(_WIN32) && defined(__i386__) && defined(__GNUC__)
#define CAWVAPI_INVOKE_THUNK 1
#else
#define CAWVAPI_INVOKE_THUNK 0
#endif

namespace cawvapi_invoke {

// The argument as the operation's parameter type: an ordinary implicit
// conversion, with the checks and warnings of a direct call.
template <typename Parameter>
inline Parameter As(Parameter value) {
  return value;
}

#if CAWVAPI_INVOKE_THUNK

inline uint32_t Word(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
inline uint32_t Word(int32_t value) { return static_cast<uint32_t>(value); }
inline uint32_t Word(uint32_t value) { return value; }

// Calls `operation` with the `count` 32-bit words at `words` as its
// arguments, the first word pushed last, as both conventions expect. ESP is
// kept in ESI across the call and aligned to 16 bytes at the call, as GCC
// code may assume; EAX, ECX and EDX are the callee's to change.
inline int32_t CallWithWords(const void* operation, const uint32_t* words, uint32_t count) {
  int32_t result;
  __asm__ volatile(
      "movl %%esp, %%esi\n\t"
      "leal 0(,%%ecx,4), %%edi\n\t"
      "subl %%edi, %%esp\n\t"
      "andl $-16, %%esp\n\t"
      "addl %%edi, %%esp\n\t"
      "jecxz 2f\n"
      "1:\n\t"
      "pushl -4(%%edx,%%ecx,4)\n\t"
      "loop 1b\n"
      "2:\n\t"
      "call *%%eax\n\t"
      "movl %%esi, %%esp"
      : "=a"(result), "+c"(count), "+d"(words)
      : "0"(operation)
      : "esi", "edi", "memory", "cc");
  return result;
}

template <typename... Parameters, typename... Arguments>
inline int32_t Invoke(int32_t (*operation)(Parameters...), Arguments... arguments) {
  static_assert(sizeof...(Parameters) == sizeof...(Arguments),
                "a CAWVAPI operation called with the wrong number of arguments");
  static_assert(sizeof...(Parameters) > 0, "every CAWVAPI operation takes arguments");
  const uint32_t words[] = {Word(As<Parameters>(arguments))...};
  return CallWithWords(reinterpret_cast<const void*>(operation), words,
                       static_cast<uint32_t>(sizeof...(Parameters)));
}

#else

template <typename... Parameters, typename... Arguments>
inline int32_t Invoke(int32_t (*operation)(Parameters...), Arguments... arguments) {
  static_assert(sizeof...(Parameters) == sizeof...(Arguments),
                "a CAWVAPI operation called with the wrong number of arguments");
  return operation(As<Parameters>(arguments)...);
}

#endif

}  // namespace cawvapi_invoke

#define CAWVAPI_INVOKE(operation, ...) ::cawvapi_invoke::Invoke(&operation, __VA_ARGS__)

#endif  // CAWVAPI_INVOKE_H_
