# xsisim end to end through Tovarin, run by cli_script_test as
# xsisim --script, with Tovarin loaded by --plugin: Tovarin loads the sample
# afresh and runs code in it; the script checks the host's plug-ins and its
# log. An assert that fails ends the run with a Python error and exit status 1.
import os

import sim


def names():
    return [p.Name for p in Application.Plugins]


def greetings():
    return [text for text, severity in sim.log() if text.startswith("greeting: ")]


assert names() == ["Tovarin"], names()
tovarin = Application.Plugins[0]
# The sample is built beside Tovarin.
folder = os.path.dirname(tovarin.Filename)
sample = [os.path.join(folder, f) for f in os.listdir(folder) if f.startswith("TovarinSample.")]
assert len(sample) == 1, sample
sample = sample[0]

code = "Application.LogMessage('greeting: ' + Application.SampleGreet('xsisim'))"
sim.clear_log()
assert Application.Tovarin(sample, code, "Python", False) == "TovarinSample"
assert names() == ["Tovarin", "TovarinSample"], names()
loaded = Application.Plugins[1]
assert loaded.Filename == sample, loaded.Filename
assert (loaded.Author, loaded.Major, loaded.Minor) == ("Ilse Varga", 2, 3)
assert [item.Name for item in loaded.Items] == ["SampleGreet", "SampleProp"]

# The second run reloads the sample: its count starts again. The unload
# argument is left out and takes its default, true.
assert Application.Tovarin(sample, code, "Python") == "TovarinSample"
assert names() == ["Tovarin"], names()
assert greetings() == ["greeting: Hello, xsisim! (call 1)"] * 2, greetings()
loads = [entry for entry in sim.log() if entry[0].startswith("Loaded plug-in TovarinSample")]
assert loads == [("Loaded plug-in TovarinSample from " + sample + ".", 16)] * 2, loads
errors = [text for text, severity in sim.log() if severity <= 2]
assert errors == [], errors

print("end to end: ok")
