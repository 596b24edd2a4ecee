// The sound operations the campaign and the screens use, on the game's silent manager (no
// device: nothing ever starts) and on the recording one that tests check requests with.

#include "engine/core/engine_services.h"
#include "engine/core/resource_registry.h"
#include "engine/core/settings.h"
#include "engine/core/vector.h"
#include "engine/core/view_parameters.h"
#include "engine/ui/ui_sound.h"
#include "platform/debug/debug.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using Operation = CRecordingSoundManager::Operation;

TEST(SilentSound, EveryOperationAnswersNothingStarted) {
    platform::DebugCapture capture;
    CSilentSoundManager silent;
    // Init reports failure because there is no device, yet the manager must still accept every
    // call below.
    EXPECT_FALSE(silent.Init(nullptr, nullptr, nullptr));
    ActiveSoundDesc desc;
    EXPECT_EQ(silent.PlayNonPositional(3, SOUND_CATEGORY_EFFECTS, false, 1.0f, -1), kNoSoundHandle);
    EXPECT_EQ(silent.PlayMusic(3, true, 1.0f), kNoSoundHandle);
    EXPECT_EQ(silent.GetMusicHandle(), kNoSoundHandle);
    EXPECT_EQ(silent.Play(3, desc, -1), kNoSoundHandle);
    EXPECT_EQ(silent.GetActiveSound(1), nullptr);
    EXPECT_FALSE(silent.IsSoundPlaying(1));
    // Handle 1 was never given out. These calls have no result to check; they must simply return.
    silent.StopSound(1);
    silent.StopAllSounds(true);
    silent.StopAllSounds(false);
}

TEST(SoundDesc, DistanceRanges) {
    struct Case {
        float maxDistance, minDistance, expectMax, expectMin;
    };
    // A maximum that is not above 0 resets both distances, to 50 and 1, even when the minimum
    // given was usable, as with 0 and 5. With a good maximum, only a minimum not above 0 is
    // replaced by 1. NaN fails every comparison, so it has to land with the bad maximums.
    const Case cases[] = {
        {0.0f, 5.0f, 50.0f, 1.0f},   {-3.0f, 5.0f, 50.0f, 1.0f},
        {70.0f, -1.0f, 70.0f, 1.0f}, {70.0f, 0.0f, 70.0f, 1.0f},
        {70.0f, 2.0f, 70.0f, 2.0f},  {std::numeric_limits<float>::quiet_NaN(), 2.0f, 50.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maxDistance);
        ActiveSoundDesc desc;
        desc.SetDistanceRange(c.maxDistance, c.minDistance);
        EXPECT_FLOAT_EQ(desc.maxDistance, c.expectMax);
        EXPECT_FLOAT_EQ(desc.minDistance, c.expectMin);
    }
    const TVector where(1, 2, 3);
    ActiveSoundDesc made(&where, nullptr, 1, 140.0f, 0.5f, 0, SOUND_CATEGORY_MUSIC, 0, 1);
    // The description keeps the address of the position, not a copy, so the vector must live as
    // long as the description is used.
    EXPECT_EQ(made.positionSource, &where);
    EXPECT_FLOAT_EQ(made.maxDistance, 140.0f);
    // The constructor arrives at a minimum of 2 here, not the 1 that SetDistanceRange falls back
    // to.
    EXPECT_FLOAT_EQ(made.minDistance, 2.0f);
    EXPECT_EQ(made.category, SOUND_CATEGORY_MUSIC);
    EXPECT_EQ(made.persistent, 1);
}

TEST(SoundVolumes, CategoryVolumesComeClampedFromTheSettings) {
    CSettings settings;
    // Volumes are limited to the range 0 to 1: 1.5 becomes 1, -0.5 becomes 0, and NaN counts as
    // silence instead of passing through.
    settings.options.soundVolume = 1.5f;
    settings.options.musicVolume = -0.5f;
    settings.options.volume3 = std::numeric_limits<float>::quiet_NaN(); // a damaged file
    CSilentSoundManager silent;
    CRecordingSoundManager recording;
    // Both managers are run through the shared interface, so the silent one must report the same
    // volumes as the recording one.
    for (CSoundManagerInterface* manager :
         {static_cast<CSoundManagerInterface*>(&silent), static_cast<CSoundManagerInterface*>(&recording)}) {
        manager->ApplyVolumeSettings(settings);
        EXPECT_FLOAT_EQ(manager->GetCategoryVolume(SOUND_CATEGORY_EFFECTS), 1.0f);
        EXPECT_FLOAT_EQ(manager->GetCategoryVolume(SOUND_CATEGORY_MUSIC), 0.0f);
        EXPECT_FLOAT_EQ(manager->GetCategoryVolume(SOUND_CATEGORY_OTHER), 0.0f);
        // A category number that does not exist has volume 0.
        EXPECT_FLOAT_EQ(manager->GetCategoryVolume(7), 0.0f);
    }
    settings.options.musicVolume = 0.25f;
    // The changed setting is picked up by applying the settings again, replacing the 0 stored
    // before.
    recording.ApplyVolumeSettings(settings);
    EXPECT_FLOAT_EQ(recording.GetCategoryVolume(SOUND_CATEGORY_MUSIC), 0.25f);
}

TEST(RecordingSound, HandlesNameTheSoundsTheyStarted) {
    CRecordingSoundManager sound;
    // A negative resource starts nothing, but the request is still recorded. It takes index 0 in
    // soundRequests, which is why the shot below is found at index 1 and the total is 3.
    EXPECT_EQ(sound.PlayNonPositional(-1, SOUND_CATEGORY_EFFECTS, false, 1.0f, -1), kNoSoundHandle);
    const std::int32_t shot = sound.PlayNonPositional(4, SOUND_CATEGORY_EFFECTS, false, 0.5f, 2);
    // The same resource is started twice; each start gets its own handle, so one can be ended
    // without touching the other.
    const std::int32_t loop = sound.PlayNonPositional(4, SOUND_CATEGORY_OTHER, true, 1.0f, -1);
    ASSERT_NE(shot, kNoSoundHandle);
    ASSERT_NE(loop, shot);
    ASSERT_NE(sound.GetActiveSound(shot), nullptr);
    EXPECT_EQ(sound.GetActiveSound(shot)->resource, 4);
    EXPECT_FLOAT_EQ(sound.GetActiveSound(shot)->volume, 0.5f);
    EXPECT_TRUE(sound.GetActiveSound(loop)->loop);
    EXPECT_EQ(sound.soundRequests.size(), 3u);
    EXPECT_EQ(sound.soundRequests[1].variant, 2);
    EXPECT_EQ(sound.soundRequests[1].handle, shot);

    sound.FinishSound(shot); // played out: no longer playing, still known until stopped
    EXPECT_FALSE(sound.IsSoundPlaying(shot));
    EXPECT_TRUE(sound.IsSoundPlaying(loop));
    // StopSound both ends the sound and forgets it, so its handle no longer finds anything, unlike
    // FinishSound, which only ends the playing.
    sound.StopSound(loop);
    EXPECT_FALSE(sound.IsSoundPlaying(loop));
    EXPECT_EQ(sound.GetActiveSound(loop), nullptr);
    sound.StopSound(12345); // names nothing
    sound.StopSound(kNoSoundHandle);
    EXPECT_EQ(sound.GetActiveSound(kNoSoundHandle), nullptr);
    // Every StopSound call is logged in order, including those whose handle names nothing. The
    // shot is absent because FinishSound is not a stop request.
    EXPECT_EQ(sound.stoppedHandles, (std::vector<std::int32_t>{loop, 12345, kNoSoundHandle}));
}

TEST(RecordingSound, OneMusicTrackWithItsFollowUpQueue) {
    CRecordingSoundManager sound;
    const std::int32_t intro = sound.PlayMusic(10, false, 1.0f);
    ASSERT_NE(intro, kNoSoundHandle);
    EXPECT_EQ(sound.GetMusicHandle(), intro);
    // The handle stays the same even though this request asks for looping and the first did not.
    EXPECT_EQ(sound.PlayMusic(10, true, 1.0f), intro); // still playing: the same track

    // Follow-ups belong to the streamed kind of sound, so the general pointer has to be cast
    // before its queue can be reached.
    auto* stream = dynamic_cast<CVorbisActiveSound*>(sound.GetActiveSound(intro));
    ASSERT_NE(stream, nullptr);
    stream->QueueFollowUp(11, 1, 1);
    stream->QueueFollowUp(12, 0, 0);
    EXPECT_EQ(stream->FollowUpCount(), 2u);
    CVorbisActiveSound::FollowUp next;
    // Follow-ups come out in the order they were queued, and taking one removes it: 11, then 12,
    // then false once the queue is empty.
    ASSERT_TRUE(stream->TakeFollowUp(&next));
    EXPECT_EQ(next.sound, 11);
    EXPECT_EQ(next.flag, 1u);
    EXPECT_EQ(next.flag2, 1);
    ASSERT_TRUE(stream->TakeFollowUp(&next));
    EXPECT_EQ(next.sound, 12);
    EXPECT_FALSE(stream->TakeFollowUp(&next));

    const std::int32_t battle = sound.PlayMusic(20, true, 1.0f); // another track replaces it
    EXPECT_NE(battle, intro);
    // Starting another track stops the old one and forgets its handle, so there is one music track
    // at a time.
    EXPECT_EQ(sound.GetActiveSound(intro), nullptr);
    sound.FinishSound(battle);
    const std::int32_t again = sound.PlayMusic(20, true, 1.0f); // played out: starts anew
    EXPECT_NE(again, battle);
    EXPECT_EQ(sound.GetMusicHandle(), again);
    // A negative resource starts no music and also leaves no current track, although the previous
    // one was still playing.
    EXPECT_EQ(sound.PlayMusic(-1, false, 1.0f), kNoSoundHandle);
    EXPECT_EQ(sound.GetMusicHandle(), kNoSoundHandle);
}

TEST(RecordingSound, RequestsThatStartNothing) {
    CRecordingSoundManager sound;
    CViewParameters listener;
    listener.orientation.position = TVector(100, 0, 0);
    // Update tells the manager where the listener is, at x = 100. It must come before the Play
    // calls, whose range checks measure from there.
    sound.Update(0.03f, &listener, 1.0);
    // With the range of 50 used below, near is 10 away and inside, while far is 100 away and
    // outside.
    const TVector near(110, 0, 0), far(200, 0, 0);
    struct Case {
        const char* name;
        std::int32_t resource;
        const TVector* position;
        std::uint8_t loop, persistent;
        std::uint32_t category;
        bool starts;
    };
    // Distance only stops a sound that neither loops nor is persistent, and a sound without a
    // position has no range check. The last row would start but for its category, whose volume is
    // set to 0 below.
    const Case cases[] = {
        {"no resource", -1, nullptr, 0, 0, SOUND_CATEGORY_EFFECTS, false},
        {"everywhere", 2, nullptr, 0, 0, SOUND_CATEGORY_EFFECTS, true},
        {"in range", 2, &near, 0, 0, SOUND_CATEGORY_EFFECTS, true},
        {"out of range", 2, &far, 0, 0, SOUND_CATEGORY_EFFECTS, false},
        {"out of range, looping", 2, &far, 1, 0, SOUND_CATEGORY_EFFECTS, true},
        {"out of range, persistent", 2, &far, 0, 1, SOUND_CATEGORY_EFFECTS, true},
        {"silent category", 2, nullptr, 0, 0, SOUND_CATEGORY_MUSIC, false},
    };
    CSettings settings;
    settings.options.musicVolume = 0.0f;
    sound.ApplyVolumeSettings(settings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActiveSoundDesc desc(c.position, nullptr, c.loop, 50.0f, 1.0f, 0, c.category, 0, c.persistent);
        const std::int32_t handle = sound.Play(c.resource, desc, -1);
        EXPECT_EQ(handle != kNoSoundHandle, c.starts);
        // For a refused request the handle is kNoSoundHandle, which must itself count as not
        // playing.
        EXPECT_EQ(sound.IsSoundPlaying(handle), c.starts);
        // Refused requests are recorded too, so the last entry belongs to this case whether or not
        // it started.
        EXPECT_EQ(sound.soundRequests.back().operation, Operation::Play);
        EXPECT_EQ(sound.soundRequests.back().positional, c.position != nullptr);
    }
}

TEST(RecordingSound, StopAllKeepsFlaggedResourcesOnlyWhenAsked) {
    CRecordingSoundManager sound;
    // Sounds are kept by resource number, not by handle, so the mark covers both the ordinary and
    // the global sound of resource 7.
    sound.keptResources = {7};
    const std::int32_t kept = sound.PlayNonPositional(7, SOUND_CATEGORY_EFFECTS, true, 1.0f, -1);
    const std::int32_t other = sound.PlayNonPositional(8, SOUND_CATEGORY_EFFECTS, true, 1.0f, -1);
    const std::int32_t music = sound.PlayMusic(9, true, 1.0f);
    // Global sounds are asked about by resource number; no handle is used for them.
    sound.PlayGlobal(7, true);
    sound.PlayGlobal(8, true);
    sound.StopAllSounds(true);
    EXPECT_TRUE(sound.IsSoundPlaying(kept));
    EXPECT_FALSE(sound.IsSoundPlaying(other));
    EXPECT_FALSE(sound.IsSoundPlaying(music));
    // Stopping everything also clears the music handle, since resource 9 is not marked as kept.
    EXPECT_EQ(sound.GetMusicHandle(), kNoSoundHandle);
    EXPECT_TRUE(sound.IsGlobalPlaying(7));
    EXPECT_FALSE(sound.IsGlobalPlaying(8));
    // With false the keep marks are ignored, so what survived the first call stops now.
    sound.StopAllSounds(false);
    EXPECT_FALSE(sound.IsSoundPlaying(kept));
    EXPECT_FALSE(sound.IsGlobalPlaying(7));
    EXPECT_EQ(sound.stopAllRequests, (std::vector<bool>{true, false}));

    // The registry's keep marks count as well.
    const std::string file = "stop_all_keep_test.wav"; // registered paths stay in the program folder
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty file is enough, as nothing here reads its sound. It exists only around the Register
    // call, and it is removed before the index is checked, so a failed check leaves no file
    // behind.
    std::fclose(f);
    ResourceRegistry registry;
    const std::int32_t index = registry.Register(file);
    std::remove(file.c_str());
    ASSERT_GE(index, 0);
    registry.SetKeep(index, true);
    sound.Init(&registry, nullptr, nullptr);
    // The list is emptied so that only the registry's mark can keep a sound; otherwise an index
    // equal to 7 would be kept for the wrong reason.
    sound.keptResources.clear();
    const std::int32_t marked = sound.PlayNonPositional(index, SOUND_CATEGORY_EFFECTS, true, 1.0f, -1);
    // The next index was never marked in the registry, so it is the counterpart that has to stop.
    const std::int32_t unmarked = sound.PlayNonPositional(index + 1, SOUND_CATEGORY_EFFECTS, true, 1.0f, -1);
    sound.StopAllSounds(true);
    EXPECT_TRUE(sound.IsSoundPlaying(marked));
    EXPECT_FALSE(sound.IsSoundPlaying(unmarked));
    // The registry was declared after sound and is therefore destroyed first; this takes it away
    // from the manager before that happens.
    sound.Init(nullptr, nullptr, nullptr);
}

} // namespace
