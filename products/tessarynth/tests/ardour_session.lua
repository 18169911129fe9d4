-- Headless Ardour session on the dummy back end: Tessarynth on an audio track, a few
-- seconds of processing, then one of its parameters read back through the host.
local function fail(text)
  print("TESSARYNTH-INTEROP FAIL " .. text)
  os.exit(1)
end

local dir = os.getenv("TESSARYNTH_SESSION_DIR") or fail("no session folder")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session(dir, "interop", 48000)
if not s then fail("no session") end

local found = false
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.name == "Tessarynth" and p.type == ARDOUR.PluginType.VST3 then found = true end
end
if not found then fail("Tessarynth is not in the plug-in list") end

local tracks = s:new_audio_track(1, 2, nil, 1, "voice", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
local plugin = ARDOUR.LuaAPI.new_plugin(s, "Tessarynth", ARDOUR.PluginType.VST3, "")
if plugin:isnil() then fail("the plug-in could not be created") end
if track:add_processor_by_index(plugin, 0, nil, true) ~= 0 then fail("the plug-in could not be inserted") end
plugin:activate()

-- A parameter set through the host reaches the plug-in with the next cycles.
ARDOUR.LuaAPI.set_processor_param(plugin, 0, 1.0)

-- Roll the transport on the dummy engine: the track runs its processors, ours included.
local start = s:transport_sample()
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(2000000)
local rolled = s:transport_sample() - start
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(200000)
print("processed samples: " .. tostring(rolled))
if rolled <= 0 then fail("the engine processed nothing") end

local value = ARDOUR.LuaAPI.get_processor_param(plugin, 0, true)
if value == nil or value < 0.5 then fail("parameter 0 did not read back as set: " .. tostring(value)) end
print("parameter 0 = " .. tostring(value))
local pi = plugin:to_insert():plugin(0)
print("plug-in: " .. pi:name() .. ", parameters: " .. tostring(pi:parameter_count()))
if pi:parameter_count() < 225 then fail("expected 225 parameters") end
print("TESSARYNTH-INTEROP OK")
s:save_state("", false, false, false, false, false)
close_session()
os.exit(0)
