/* A program packed by the simplest stub: its payload section is stored XOR 0x5A (the test
   writes it so) and the stub in a section of its own decodes it in place and jumps to it. */
__asm__(".intel_syntax noprefix\n"
        ".section .text\n"
        "filler: .fill 512,1,0x90\n"
        ".section .payload,\"dwx\"\n"
        ".globl payload\n"
        "payload: .fill 4096,1,0\n"
        ".section .stub,\"xr\"\n"
        ".globl _start\n"
        "_start:\n"
        "  mov esi, offset payload\n"
        "  mov ecx, 4096\n"
        "1: xor byte ptr [esi], 0x5A\n"
        "  inc esi\n"
        "  loop 1b\n"
        "  jmp payload\n"
        ".att_syntax\n");
