' The VBScript side of tovarin_end_to_end.py: with Tovarin loaded by --plugin, run
' code in the sample through Tovarin and check the host's plug-ins.
Function Names()
  Names = ""
  For Each p In Application.Plugins
    If Names <> "" Then Names = Names & ","
    Names = Names & p.Name
  Next
End Function

Sub Check(ok, what)
  If Not ok Then Err.Raise vbObjectError + 1, "check", "check failed: " & what
End Sub

Check Names() = "Tovarin", Names()
file = Application.Plugins(0).Filename
dot = InStrRev(file, ".")
sample = Left(file, dot - 1) & "Sample" & Mid(file, dot)
code = "Application.LogMessage ""greeting: "" & Application.SampleGreet(""xsisim"")"
Check Application.Tovarin(sample, code, "VBScript", False) = "TovarinSample", "the name"
Check Names() = "Tovarin,TovarinSample", Names()
Check Application.Plugins(1).Items.Count = 2, "two items"
Check Application.Tovarin(sample, code, "VBScript") = "TovarinSample", "the name again"
Check Names() = "Tovarin", Names()
print "end to end: ok"
