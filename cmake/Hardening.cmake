# The hardening of Debian's own packages (dpkg-buildflags) for Release
# builds: checked buffer functions, stack protectors, and a GOT made
# read-only once every symbol is bound at start-up. Debug, ci and sanitizer
# builds keep their flags: _FORTIFY_SOURCE needs optimisation, and the
# sanitizers check more than it does.
add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 -fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)
