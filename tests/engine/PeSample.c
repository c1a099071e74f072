/* A tiny PE program whose entry point and one section hold known bytes. It is linked
   without the C runtime, so the linker lays out .text, .rdata, .tvrdat and .idata in
   that order, and the entry point is the first byte of .text. */
__attribute__((section(".tvrdat"), used)) const unsigned char tavrix_marker[512] =
    "TAVRIX-SECTION-SAMPLE";

__asm__(".section .text\n"
        ".globl _tvr_entry\n"
        "_tvr_entry:\n"
        ".byte 0xb8, 0x54, 0x56, 0x52, 0x58\n" /* mov eax, 'TVRX' */
        ".byte 0x31, 0xc0, 0xc3\n");          /* xor eax, eax; ret */
