/* Modules and libraries in the shapes the dynamic loader takes otherwise than
 * a reading of the file by hand would: each module, where libpam loads it and
 * finds the group's function, lets everyone through auth (PAM_SUCCESS), so
 * that a test sees through the real libpam whether it was loaded and called.
 * One file, a shape a macro:
 *   SHAPE_MODULE      pam_sm_authenticate defined as C defines it
 *   SHAPE_UNTYPED     pam_sm_authenticate a symbol with no type (from asm)
 *   SHAPE_CALLS       the module calls shape_helper() from a library it needs
 *   SHAPE_UNDEFINED   the module calls a function nothing defines
 *   SHAPE_CONSTRUCTED a constructor and an IFUNC resolver that print
 *   SHAPE_LIBRARY_FUNCTION  a library that defines pam_sm_authenticate
 *   SHAPE_HELPER      a library that defines shape_helper()
 *   SHAPE_HELPER_CALLS      shape_helper() calling shape_deeper() of a library it needs
 *   SHAPE_DEEPER      a library that defines shape_deeper() */
#include <security/pam_modules.h>
#include <stdio.h>

#if defined(SHAPE_CALLS) || defined(SHAPE_HELPER_CALLS)
int shape_helper(void);
#endif
#ifdef SHAPE_HELPER_CALLS
int shape_deeper(void);
#endif
#ifdef SHAPE_UNDEFINED
int shape_defined_nowhere(void);
#endif

#if defined(SHAPE_MODULE) || defined(SHAPE_CALLS) || defined(SHAPE_UNDEFINED) ||                   \
    defined(SHAPE_CONSTRUCTED) || defined(SHAPE_LIBRARY_FUNCTION)
PAM_EXTERN int pam_sm_authenticate(pam_handle_t *pamh, int flags, int argc, const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
#if defined(SHAPE_CALLS)
    return shape_helper();
#elif defined(SHAPE_UNDEFINED)
    return shape_defined_nowhere();
#else
    return PAM_SUCCESS;
#endif
}
#endif

#ifdef SHAPE_UNTYPED
__attribute__((used)) static int untyped_answer(pam_handle_t *pamh, int flags, int argc,
                                                const char **argv)
{
    (void)pamh, (void)flags, (void)argc, (void)argv;
    return PAM_SUCCESS;
}
/* A label the assembler gives no type: dlsym takes it all the same. */
#if defined(__x86_64__) || defined(__i386__)
__asm__(".text\n.globl pam_sm_authenticate\npam_sm_authenticate:\n\tjmp untyped_answer\n");
#elif defined(__aarch64__)
__asm__(".text\n.globl pam_sm_authenticate\npam_sm_authenticate:\n\tb untyped_answer\n");
#else
#error "no untyped label for this architecture"
#endif
#endif

#ifdef SHAPE_CONSTRUCTED
__attribute__((constructor)) static void constructed(void)
{
    fputs("shape constructor ran\n", stderr);
}
static int chosen(void)
{
    return PAM_SUCCESS;
}
/* Says it ran with a bare system call: a resolver runs before the C
 * library's functions may be called. */
static void say_resolved(void)
{
    static const char said[] = "shape IFUNC resolver ran\n";
#if defined(__x86_64__)
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(1L), "D"(2L), "S"(said), "d"(sizeof said - 1)
                     : "rcx", "r11", "memory");
#elif defined(__i386__)
    long ret;
    __asm__ volatile("int $0x80"
                     : "=a"(ret)
                     : "a"(4L), "b"(2L), "c"(said), "d"(sizeof said - 1)
                     : "memory");
#else
    (void)said;
#endif
}
static int (*resolve_chosen(void))(void)
{
    say_resolved();
    return chosen;
}
int shape_chosen(void) __attribute__((ifunc("resolve_chosen")));
int (*shape_uses_chosen)(void) = shape_chosen;
#endif

#ifdef SHAPE_HELPER
int shape_helper(void)
{
    return PAM_SUCCESS;
}
#endif
#ifdef SHAPE_HELPER_CALLS
int shape_helper(void)
{
    return shape_deeper();
}
#endif
#ifdef SHAPE_DEEPER
int shape_deeper(void)
{
    return PAM_SUCCESS;
}
#endif
