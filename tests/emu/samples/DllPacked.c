/* A DLL packed by a stub at its entry point: when the process attaches, DllMain decodes
   the payload (stored XOR 0x66) and calls it, whose 42 it returns (TRUE). */
__asm__(".intel_syntax noprefix\n"
        ".section .text\n"
        "filler: .fill 512,1,0x90\n"
        ".section .payload,\"dwx\"\n"
        "payload: .fill 4096,1,0\n"
        ".section .stub,\"xr\"\n"
        ".globl _start\n"
        "_start:\n"
        "  cmp dword ptr [esp+8], 1\n" /* DLL_PROCESS_ATTACH */
        "  jne 2f\n"
        "  push esi\n"
        "  mov esi, offset payload\n"
        "  mov ecx, 4096\n"
        "1: xor byte ptr [esi], 0x66\n"
        "  inc esi\n"
        "  loop 1b\n"
        "  pop esi\n"
        "  call payload\n"
        "  ret 12\n"
        "2: mov eax, 1\n"
        "  ret 12\n"
        ".att_syntax\n");
