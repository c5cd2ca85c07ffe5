// Text conversion between managed strings and the library's 32-bit wchar_t.
using System;
using NUnit.Framework;
using OrqBridgeManaged;

namespace OrqBridgeManaged.Tests
{
    [TestFixture]
    public unsafe class MarshallerTest
    {
        [TestCase(null, new int[] { 0 })]
        [TestCase("", new int[] { 0 })]
        [TestCase("Ab", new int[] { 'A', 'b', 0 })]
        [TestCase("\u00e4\u20ac", new int[] { 0xE4, 0x20AC, 0 })]
        [TestCase("x\U0001F600", new int[] { 'x', 0x1F600, 0 })]  // one code point, not two surrogates
        [TestCase("\ud800z", new int[] { 0xFFFD, 'z', 0 })]        // a lone surrogate is replaced
        public void ManagedTextBecomesTerminatedUtf32(string text, int[] expected)
        {
            CollectionAssert.AreEqual(expected, Marshaller.GetTString(text));
        }

        [Test]
        public void NativeTextComesBackWholeAndBounded()
        {
            int[] buffer = { 'O', 0x1F600, 0xE4, 0, 'x' };
            Assert.AreEqual("O\U0001F600\u00e4", Marshaller.GetManagedString(buffer));
            // Unterminated text stops at the capacity; values that are no
            // code point become U+FFFD.
            int[] unterminated = { 'a', 0x110000, -5, 0xD800 };
            Assert.AreEqual("a\ufffd\ufffd\ufffd", Marshaller.GetManagedString(unterminated));
        }

        [Test]
        public void FieldsAreCutToTheirCapacityAndZeroFilled()
        {
            int[] field = new int[6];
            for (int i = 0; i < field.Length; ++i)
                field[i] = 77;
            fixed (int* f = field) {
                Marshaller.CopyToField("abcdefgh", f, 4);
                Assert.AreEqual("abc", Marshaller.GetManagedString(f, 4));
                Assert.AreEqual(0, field[3]);
                Assert.AreEqual(77, field[4], "nothing is written past the field");
                Marshaller.CopyToField("\U0001F600\U0001F600\U0001F600\U0001F600", f, 4);
                Assert.AreEqual("\U0001F600\U0001F600\U0001F600", Marshaller.GetManagedString(f, 4));
                Marshaller.CopyToField(null, f, 4);
                Assert.AreEqual(0, field[0] | field[1] | field[2] | field[3]);
            }
        }
    }
}
