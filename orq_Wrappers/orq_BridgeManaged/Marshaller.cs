// Text between managed strings (UTF-16) and the library's wchar_t text
// (UTF-32 here). Every native read is bounded by the field's capacity and
// every write leaves room for the terminating zero.
using System;
using System.Collections.Generic;

namespace OrqBridgeManaged
{
    internal static unsafe class Marshaller
    {
        const int Replacement = 0xFFFD;

        // Code points of s, without a terminator; a null string is empty and
        // a lone surrogate becomes U+FFFD.
        static List<int> CodePoints(string s)
        {
            List<int> cps = new List<int>(s == null ? 0 : s.Length);
            if (s == null)
                return cps;
            for (int i = 0; i < s.Length; ++i) {
                char c = s[i];
                if (char.IsHighSurrogate(c) && i + 1 < s.Length && char.IsLowSurrogate(s[i + 1])) {
                    cps.Add(char.ConvertToUtf32(c, s[i + 1]));
                    ++i;
                } else if (char.IsSurrogate(c)) {
                    cps.Add(Replacement);
                } else {
                    cps.Add(c);
                }
            }
            return cps;
        }

        // A zero-terminated wide string for a call; lives as long as the
        // caller keeps the array.
        public static int[] GetTString(string s)
        {
            List<int> cps = CodePoints(s);
            int[] text = new int[cps.Count + 1];
            cps.CopyTo(text);
            return text;
        }

        // Copies s into a record field of capacity characters: text that does
        // not fit is cut to capacity - 1 characters, the rest of the field is
        // zero.
        public static void CopyToField(string s, int* field, int capacity)
        {
            List<int> cps = CodePoints(s);
            int n = Math.Min(cps.Count, capacity - 1);
            for (int i = 0; i < capacity; ++i)
                field[i] = i < n ? cps[i] : 0;
        }

        // The text of a native field or buffer up to its terminating zero, or
        // the whole capacity when the library left it unterminated.
        public static string GetManagedString(int* text, int capacity)
        {
            if (text == null)
                return "";
            System.Text.StringBuilder sb = new System.Text.StringBuilder();
            for (int i = 0; i < capacity && text[i] != 0; ++i) {
                int cp = text[i];
                if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    cp = Replacement;
                sb.Append(char.ConvertFromUtf32(cp));
            }
            return sb.ToString();
        }

        public static string GetManagedString(int[] buffer)
        {
            fixed (int* p = buffer)
                return GetManagedString(p, buffer.Length);
        }

        public static byte Bool(bool b) { return b ? (byte)1 : (byte)0; }
    }
}
