-- The session saved by ardour_session.lua opened again: every parameter, read through the
-- host, is what was saved (Radio FX stays off although Ardour selects the remembered
-- program "Vintage Telephone" before it restores the state), also after audio has run.
local c = dofile(os.getenv("TESSARYNTH_ARDOUR_COMMON")).new("TESSARYNTH-REOPEN")
local fail, wait_until = c.fail, c.wait_until

local expected = c.read_values(os.getenv("TESSARYNTH_SAVED_VALUES") or fail("no saved values"))

local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Sine Wave")
local s = load_session(os.getenv("TESSARYNTH_SESSION_DIR") or fail("no session folder"), "interop")
if not s then fail("the session did not open") end
local route = s:route_by_name("voice")
if route:isnil() then fail("no track") end
local plugin = route:nth_plugin(0)
if plugin:isnil() then fail("no plug-in on the track") end
local pi = plugin:to_insert():plugin(0)

local function compare(when)
  local wrong = 0
  for id = 0, 224 do
    local got = ARDOUR.LuaAPI.get_processor_param(plugin, id, true)
    local want = expected[id] or fail("no saved value for parameter " .. id)
    if got == nil or math.abs(got - want) > 1e-4 * math.max(1, math.abs(want)) then
      print(string.format("%s: parameter %d (%s) reads %s, saved %s", when, id, pi:parameter_label(id), tostring(got),
                          tostring(want)))
      wrong = wrong + 1
    end
  end
  return wrong
end

if compare("opened") ~= 0 then fail("the reopened session does not read back what was saved") end
local start = s:transport_sample()
s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
wait_until(20, function() return s:transport_sample() - start >= 24000 end)
s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
wait_until(20, function() return not s:transport_rolling() end)
ARDOUR.LuaAPI.usleep(300000)
if compare("after audio") ~= 0 then fail("audio brought back other values than the saved ones") end
print("TESSARYNTH-REOPEN OK: all 225 parameters as saved")
close_session()
os.exit(0)
