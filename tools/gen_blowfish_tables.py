# hex digits of pi's fraction via Machin: pi = 16 atan(1/5) - 4 atan(1/239)
import sys
words = 18 + 4*256
bits = words*32 + 64
one = 1 << bits
def atan_inv(x):
    total = 0; term = one // x; x2 = x*x; n = 1; sign = 1
    while term:
        total += sign * (term // n)
        term //= x2; n += 2; sign = -sign
    return total
pi = 16*atan_inv(5) - 4*atan_inv(239)
frac = pi - 3*one
vals = []
for i in range(words):
    shift = bits - 32*(i+1)
    vals.append((frac >> shift) & 0xffffffff)
print(hex(vals[0]), hex(vals[17]), hex(vals[18]), hex(vals[-1]))
out = []
out.append("// Initial Blowfish subkeys and substitution boxes: the hexadecimal digits of the\n// fractional part of pi, in order (P-array first, then S-boxes 0..3).\n// Generated once by tools/gen_blowfish_tables.py; checked by the known-answer tests.\n\n#include \"tables/blowfish.h\"\n\nnamespace krv {\n\nconst uint32_t Blowfish::kInitialP[18] = {\n")
def fmt(vs):
    lines=[]
    for i in range(0,len(vs),6):
        lines.append("    " + ", ".join("0x%08X" % v for v in vs[i:i+6]) + ",")
    return "\n".join(lines)+"\n"
out.append(fmt(vals[:18]))
out.append("};\n\nconst uint32_t Blowfish::kInitialS[4][256] = {\n")
for b in range(4):
    out.append("  {\n" + fmt(vals[18+256*b:18+256*(b+1)]) + "  },\n")
out.append("};\n\n}  // namespace krv\n")
open(sys.argv[1],"w").write("".join(out))
