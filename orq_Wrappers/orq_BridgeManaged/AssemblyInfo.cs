using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("ORQ_BridgeManaged")]
[assembly: AssemblyProduct("ORQ")]
[assembly: AssemblyCompany("Velmar Optics")]
[assembly: AssemblyVersion("1.0.0.0")]
// The tests check the native record layouts against the C header.
[assembly: InternalsVisibleTo("ORQ_BridgeManaged.Tests")]
