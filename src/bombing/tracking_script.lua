-- The bombing record of one refusal on the tracking server, for all of the
-- run's keys at once (a script runs alone on the server: no other run sees
-- a key half counted).
-- KEYS: the tracking keys, then the stream of published bans.
-- ARGV: the run's clock (whole seconds), Bombing_Amount, Bombing_time, the
-- seconds that a key lives after its last time (0: no key is kept), the
-- stream's length, then for each tracking key the ban file and the key
-- text that its ban is published with.
-- Each key is a list of the times of its earlier refusals, oldest first.
-- Its times are walked in order: each recent one (its age in whole hours,
-- the fraction dropped, below Bombing_time) counts, the others are
-- dropped; as soon as the count reaches Bombing_Amount the key is banned
-- and removed. Otherwise it keeps its recent times followed by this one.
-- A key without a recent time counts as absent: this refusal is its
-- first. Returns 1 for each banned key, 0 for the others.
local now = tonumber(ARGV[1])
local amount = tonumber(ARGV[2])
local hours = tonumber(ARGV[3])
local lifetime = tonumber(ARGV[4])
local length = ARGV[5]
local stream = KEYS[#KEYS]
local banned = {}
for i = 1, #KEYS - 1 do
    local key = KEYS[i]
    local stored = redis.pcall('LRANGE', key, 0, -1)
    -- A key of another type is no record: it is replaced.
    if type(stored) ~= 'table' or stored.err then stored = {} end
    local kept = {}
    local ban = false
    for _, text in ipairs(stored) do
        local time = tonumber(text)
        if time then
            local age = (now - time) / 3600
            if age >= 0 then age = math.floor(age) else age = math.ceil(age) end
            if age < hours then
                kept[#kept + 1] = text
                if #kept >= amount then
                    ban = true
                    break
                end
            end
        end
    end
    redis.call('DEL', key)
    if ban then
        banned[i] = 1
        redis.call('XADD', stream, 'MAXLEN', '~', length, '*', 'file', ARGV[4 + 2 * i],
                   'key', ARGV[5 + 2 * i], 'time', ARGV[1])
    else
        banned[i] = 0
        if lifetime > 0 then
            kept[#kept + 1] = ARGV[1]
            for from = 1, #kept, 1000 do
                redis.call('RPUSH', key, unpack(kept, from, math.min(from + 999, #kept)))
            end
            redis.call('EXPIRE', key, lifetime)
        end
    end
end
return banned
