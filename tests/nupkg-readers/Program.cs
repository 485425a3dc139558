// Judges the packages veskalpkg writes itself with NuGet's own package library
// (NuGet.Packaging), the code today's NuGet clients read packages with.
//
// Usage: NupkgReader <fixtures.tsv>
// Each line of the file names one fixture, tab-separated: its name, the package
// veskalpkg wrote, the package NuGet's client packed from the same project, the
// folder holding the files the package must hold (payload and tools, as they
// were packed), a scratch folder to extract into and, optionally, a file of
// the metadata the package must state. For each fixture:
//  - identity, metadata and dependencies read as those of the client's package;
//  - the two manifests are the same XML;
//  - the metadata, read by NuGet's own getters, is what the file says: lines of
//    an element's name and its text (a "\n" in it a line break), tab-separated,
//    and for each dependency "dependency", its id and its range as NuGet
//    writes it in its normal form;
//  - the package files are exactly those of the folder;
//  - extracted, each equals its original byte for byte;
//  - the entry list equals the client's, where the client writes "%" as it is
//    (which its readers then decode) and we write "%25", and but for the random
//    name the client gives its core-properties part.
// A client package given as "-" leaves out the comparisons with it (for a file
// too big for the client); the package must then name itself readably.
// Prints one line per fixture and exits 1 when any fixture fails.
//
// Usage: NupkgReader signed <package>...
// Judges signed packages as NuGet does before it trusts their content: each must
// be signed, with an author signature that carries a time stamp, and its
// content must match what the signature states (the integrity check). Prints
// one line per package and exits 1 when any fails.

using System.IO.Compression;
using System.Text.RegularExpressions;
using System.Xml.Linq;
using NuGet.Common;
using NuGet.Packaging;
using NuGet.Packaging.Signing;

if (args.Length > 0 && args[0] == "signed")
{
    var unsigned = 0;
    foreach (var package in args.Skip(1))
    {
        string? problem = null;
        try
        {
            using var reader = new PackageArchiveReader(package);
            if (!await reader.IsSignedAsync(CancellationToken.None))
            {
                problem = "not signed";
            }
            else
            {
                var signature = await reader.GetPrimarySignatureAsync(CancellationToken.None);
                if (signature == null)
                    problem = "no primary signature";
                else if (signature.Type != SignatureType.Author)
                    problem = $"a {signature.Type} signature, not an author's";
                else if (signature.Timestamps.Count == 0)
                    problem = "no time stamp";
                else
                    await reader.ValidateIntegrityAsync(signature.SignatureContent,
                                                        CancellationToken.None);
            }
        }
        catch (Exception e)
        {
            problem = e.GetType().Name + ": " + e.Message;
        }
        Console.WriteLine(problem == null ? $"ok {package}" : $"FAIL {package}: {problem}");
        if (problem != null) unsigned++;
    }
    return unsigned == 0 ? 0 : 1;
}

var failures = 0;
foreach (var line in File.ReadAllLines(args[0]))
{
    if (line.Length == 0) continue;
    var f = line.Split('\t');
    var problems = new List<string>();
    try
    {
        Check(f[1], f[2], f[3], f[4], f.Length > 5 ? f[5] : "-", problems);
    }
    catch (Exception e)
    {
        problems.Add(e.GetType().Name + ": " + e.Message);
    }
    if (problems.Count == 0)
    {
        Console.WriteLine($"ok {f[0]}");
    }
    else
    {
        failures++;
        foreach (var p in problems) Console.WriteLine($"FAIL {f[0]}: {p}");
    }
}
return failures == 0 ? 0 : 1;

static void Check(string builtin, string client, string expectedDir, string scratch,
                  string expectedMetadata, List<string> problems)
{
    using var ours = new PackageArchiveReader(builtin);
    if (client == "-")
    {
        if (string.IsNullOrEmpty(ours.GetIdentity().Id)) problems.Add("the package has no id");
    }
    else
    {
        CompareWithClient(ours, builtin, client, problems);
    }
    if (expectedMetadata != "-") CheckMetadata(ours.NuspecReader, expectedMetadata, problems);

    // The package's own files, without the parts that describe the package.
    var files = ours.GetFiles()
        .Where(name => PackageHelper.IsPackageFile(name, PackageSaveMode.Files))
        .OrderBy(name => name, StringComparer.Ordinal).ToList();
    var expected = Directory.GetFiles(expectedDir, "*", SearchOption.AllDirectories)
        .Select(path => Path.GetRelativePath(expectedDir, path).Replace('\\', '/'))
        .OrderBy(name => name, StringComparer.Ordinal).ToList();
    if (!files.SequenceEqual(expected))
    {
        problems.Add($"files [{string.Join(", ", files)}], want [{string.Join(", ", expected)}]");
    }

    if (Directory.Exists(scratch)) Directory.Delete(scratch, true);
    ours.CopyFiles(scratch, files, (source, target, stream) =>
    {
        Directory.CreateDirectory(Path.GetDirectoryName(target)!);
        using var output = File.Create(target);
        stream.CopyTo(output);
        return target;
    }, NullLogger.Instance, CancellationToken.None);
    foreach (var name in expected)
    {
        var got = Path.Combine(scratch, name);
        if (!File.Exists(got))
        {
            problems.Add($"{name} was not extracted");
        }
        else if (!SameBytes(got, Path.Combine(expectedDir, name)))
        {
            problems.Add($"{name} differs from its original");
        }
    }

}

static void CompareWithClient(PackageArchiveReader ours, string builtin, string client,
                              List<string> problems)
{
    using var theirs = new PackageArchiveReader(client);
    void Same(string what, object? a, object? b)
    {
        if (!Equals(a, b)) problems.Add($"{what}: {a} (client: {b})");
    }
    Same("identity", ours.GetIdentity(), theirs.GetIdentity());
    var m = ours.NuspecReader;
    var c = theirs.NuspecReader;
    Same("id", m.GetId(), c.GetId());
    Same("version", m.GetVersion().ToFullString(), c.GetVersion().ToFullString());
    Same("authors", m.GetAuthors(), c.GetAuthors());
    Same("description", m.GetDescription(), c.GetDescription());
    Same("tags", m.GetTags(), c.GetTags());
    Same("requireLicenseAcceptance", m.GetRequireLicenseAcceptance(),
         c.GetRequireLicenseAcceptance());
    Same("title", m.GetTitle(), c.GetTitle());
    Same("summary", m.GetSummary(), c.GetSummary());
    Same("releaseNotes", m.GetReleaseNotes(), c.GetReleaseNotes());
    Same("copyright", m.GetCopyright(), c.GetCopyright());
    Same("projectUrl", m.GetProjectUrl(), c.GetProjectUrl());
    Same("licenseUrl", m.GetLicenseUrl(), c.GetLicenseUrl());
    Same("iconUrl", m.GetIconUrl(), c.GetIconUrl());
    Same("dependencies", string.Join(" ", Dependencies(m)), string.Join(" ", Dependencies(c)));
    if (!XNode.DeepEquals(XDocument.Load(ours.GetNuspec()), XDocument.Load(theirs.GetNuspec())))
    {
        problems.Add("the manifest differs from the client's");
    }

    var ourEntries = EntryNames(builtin);
    var clientEntries = EntryNames(client).Select(name => name.Replace("%", "%25")).ToList();
    if (!ourEntries.SequenceEqual(clientEntries))
    {
        problems.Add($"entries [{string.Join(", ", ourEntries)}], the client's " +
                     $"[{string.Join(", ", clientEntries)}]");
    }
}

// Each dependency of every group as its id and range in NuGet's normal form.
static IEnumerable<string> Dependencies(NuspecReader nuspec) =>
    nuspec.GetDependencyGroups().SelectMany(group => group.Packages)
        .Select(d => $"{d.Id} {d.VersionRange.ToNormalizedString()}");

static void CheckMetadata(NuspecReader nuspec, string expectedFile, List<string> problems)
{
    // What NuGet's getters make of each element; the elements only Chocolatey
    // knows have none, and are read as the manifest's plain metadata.
    var getters = new Dictionary<string, Func<string?>>
    {
        ["version"] = () => nuspec.GetVersion().ToFullString(),
        ["title"] = nuspec.GetTitle,
        ["authors"] = nuspec.GetAuthors,
        ["requireLicenseAcceptance"] = () => nuspec.GetRequireLicenseAcceptance() ? "true" : "false",
        ["licenseUrl"] = nuspec.GetLicenseUrl,
        ["projectUrl"] = nuspec.GetProjectUrl,
        ["iconUrl"] = nuspec.GetIconUrl,
        ["description"] = nuspec.GetDescription,
        ["summary"] = nuspec.GetSummary,
        ["releaseNotes"] = nuspec.GetReleaseNotes,
        ["copyright"] = nuspec.GetCopyright,
        ["tags"] = nuspec.GetTags,
    };
    var plain = nuspec.GetMetadata().ToDictionary(pair => pair.Key, pair => pair.Value);
    var dependencies = new List<string>();
    foreach (var line in File.ReadAllLines(expectedFile))
    {
        if (line.Length == 0) continue;
        var f = line.Split('\t');
        if (f[0] == "dependency")
        {
            dependencies.Add($"{f[1]} {f[2]}");
            continue;
        }
        var want = f[1].Replace("\\n", "\n");
        string? got = getters.TryGetValue(f[0], out var getter) ? getter()
                      : plain.TryGetValue(f[0], out var value) ? value : null;
        if (got != want) problems.Add($"{f[0]}: {got ?? "(not stated)"}, want {want}");
    }
    var gotDependencies = Dependencies(nuspec).ToList();
    if (!gotDependencies.SequenceEqual(dependencies))
    {
        problems.Add($"dependencies [{string.Join(", ", gotDependencies)}], want " +
                     $"[{string.Join(", ", dependencies)}]");
    }
}

// Compared in blocks: a file may be larger than an array can hold.
static bool SameBytes(string a, string b)
{
    using var x = File.OpenRead(a);
    using var y = File.OpenRead(b);
    if (x.Length != y.Length) return false;
    var bx = new byte[1 << 20];
    var by = new byte[1 << 20];
    for (;;)
    {
        var n = x.ReadAtLeast(bx, bx.Length, throwOnEndOfStream: false);
        if (y.ReadAtLeast(by, n, throwOnEndOfStream: false) != n) return false;
        if (!bx.AsSpan(0, n).SequenceEqual(by.AsSpan(0, n))) return false;
        if (n < bx.Length) return true;
    }
}

static List<string> EntryNames(string package)
{
    using var zip = ZipFile.OpenRead(package);
    return zip.Entries.Select(entry => Regex.Replace(entry.FullName,
        "^package/services/metadata/core-properties/[0-9a-f]{32}\\.psmdcp$",
        "package/services/metadata/core-properties/<name>.psmdcp")).ToList();
}
