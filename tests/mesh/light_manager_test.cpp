/*
 * Exercises the light manager along the path a lit object takes: lights are registered in an
 * ordered list, some are chosen into the current selection, their strengths at a point are
 * evaluated, and their colours are summed. The evaluated strength is stored in the light's own
 * `factor`, so the tests plant marker values there to see which calls write it. One group follows
 * a `LightLinkRecord` through a series of times and positions, checking how its links fade, move
 * with the list and disappear. Another compares the combined evaluate-and-sum pass with the two
 * separate calls, bit for bit. The last test covers creation through the level's interface, which
 * goes through a creator that has to be installed first and taken out again.
 */
#include "engine/mesh/light_manager.h"

#include "engine/core/level_services.h"
#include "engine/core/octree.h"

#include <algorithm>
#include <array>
#include <bit>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

// Inner and outer radius are equal, so there is no fade band: a point within reach gets the full
// factor of 1, which the exact comparisons below rely on. The explicit-extent flag is added
// whatever flags the caller passes.
std::unique_ptr<CPointLight> PointAt(const TVector& at, float radius = 50.0f, std::uint32_t flags = kLightOn) {
    auto light = std::make_unique<CPointLight>();
    light->Setup(TVector(1, 1, 1), at, flags | kLightExplicitExtent, radius, radius, 2);
    return light;
}

// The box spans 100 units each way from the origin, so it contains the points used in the object
// tests. The key comes first because it decides the list order among exclusive lights.
std::unique_ptr<CAmbientLight> Ambient(float key = 0.0f, std::uint32_t flags = kLightOn) {
    auto light = std::make_unique<CAmbientLight>();
    light->Setup(TVector(0.5f, 0.5f, 0.5f), TBox(TVector(-100, -100, -100), TVector(100, 100, 100)), flags, key);
    return light;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 count as different, and
// equal NaN patterns count as the same.
std::array<std::uint32_t, 3> Bits(const TVector& v) {
    return {std::bit_cast<std::uint32_t>(v.x), std::bit_cast<std::uint32_t>(v.y), std::bit_cast<std::uint32_t>(v.z)};
}

// Keeps the order of the selection, so comparing the result with a vector checks order and
// duplicates as well as membership.
std::vector<CSceneLight*> Selected(const CSceneLightManager& m) {
    std::vector<CSceneLight*> out;
    for (const LightEntry* e : m.Selection())
        out.push_back(e->light);
    return out;
}

// Exclusive lights compete by key and the highest key among the candidates wins. Lights without
// the flag stay out of that contest: `plain` is selected beside the winner, while `low` with key 3
// loses to `high` with key 5.
TEST(LightManager, ExclusiveLightsOfTheHighestKeyAreSelected) {
    CSceneLightManager m(nullptr);
    auto plain = PointAt(TVector());
    auto low = Ambient(3.0f, kLightOn | kLightExclusive);
    auto high = Ambient(5.0f, kLightOn | kLightExclusive);
    auto high2 = Ambient(5.0f, kLightOn | kLightExclusive);
    m.AddLight(low.get());
    m.AddLight(plain.get());
    m.AddLight(high.get());
    // Descending keys at the front, equal keys in arrival order, others at the end.
    ASSERT_EQ(m.LightCount(), 3u);
    EXPECT_EQ(m.Entries()[0].light, high.get());
    EXPECT_EQ(m.Entries()[1].light, low.get());
    EXPECT_EQ(m.Entries()[2].light, plain.get());

    // A marker value: selecting resets the factor of the chosen lights to 1, so the 0.25 left in
    // `low` shows that a light passed over is not written to.
    plain->factor = low->factor = high->factor = 0.25f;
    m.SelectAllLights();
    EXPECT_EQ(Selected(m), (std::vector<CSceneLight*>{high.get(), plain.get()}));
    EXPECT_EQ(high->factor, 1.0f);
    EXPECT_EQ(plain->factor, 1.0f);
    EXPECT_EQ(low->factor, 0.25f);

    // Minimum and maximum coincide, so the box test becomes a test of a single point.
    const TBox at(TVector(1, 1, 1), TVector(1, 1, 1));
    m.SelectLightsInBox(&at, kLightOn);
    EXPECT_EQ(Selected(m), (std::vector<CSceneLight*>{high.get(), plain.get()}));

    // Key 5 equals that of `high`, so the newcomer goes behind it but ahead of key 3, which is
    // index 1.
    m.AddLight(high2.get());
    EXPECT_EQ(m.Entries()[1].light, high2.get());
    m.SelectLightsInBox(&at, kLightOn);
    EXPECT_EQ(Selected(m), (std::vector<CSceneLight*>{high.get(), high2.get(), plain.get()}));

    // A light the box misses or that lacks a required bit does not raise the running key.
    high->box = TBox(TVector(50, 50, 50), TVector(60, 60, 60));
    high2->flags &= ~kLightSelect;
    m.SelectLightsInBox(&at, kLightOn | kLightSelect);
    EXPECT_TRUE(Selected(m).empty());
    // Same box, but the select bit is no longer required. `high` is still missed, `high2`
    // qualifies again, and its key of 5 shuts out `low` with 3.
    m.SelectLightsInBox(&at, kLightOn);
    EXPECT_EQ(Selected(m), (std::vector<CSceneLight*>{high2.get(), plain.get()}));
}

TEST(LightManager, RegistrationScalesColoursAndUsesTheOctree) {
    CSceneLightManager bare(nullptr);
    auto shadowed = PointAt(TVector(), 50.0f, kLightOn | kLightShadows);
    // Has to be set before the light is added, because registration is what scales the colour: (1,
    // 1, 1) times (2, 1, 1) gives (2, 1, 1).
    bare.multiplier[0] = 2.0f;
    bare.AddLight(shadowed.get());
    EXPECT_EQ(shadowed->colourValue, TVector(2, 1, 1));
    EXPECT_EQ(shadowed->octree, nullptr);
    bare.SelectAllLights();
    const TVector p(3, 0, 0);
    // The light asks for shadows and ray flags are passed, but without an octree there is nothing
    // to trace against, so the factor stays at 1.
    bare.EvaluateSelection(&p, false, 0x400);
    EXPECT_EQ(shadowed->factor, 1.0f);

    COctree tree;
    tree.Build(TBox(TVector(-64, -64, -64), TVector(64, 64, 64)));
    CSceneLightManager withTree(&tree);
    auto light = PointAt(TVector(10, 0, 0), 5.0f);
    // Given an octree, the manager also enters the light there, which is what lets the box query
    // below find it by its category flags.
    withTree.AddLight(light.get());
    EXPECT_EQ(light->octree, &tree);
    std::vector<CBoundedObject*> found;
    tree.QueryBox(TBox(TVector(9, -1, -1), TVector(11, 1, 1)), &found, kLightBoundedFlags, 0);
    EXPECT_EQ(found, (std::vector<CBoundedObject*>{light.get()}));
}

// The same light is summed twice, once in the object's space and once in world space. The object
// stands at (10, 0, 0), so the light at (10, 0, 4) becomes (0, 0, 4) relative to it. Both sums see
// it 4 units along the normal, and with this falloff that gives 0.25.
TEST(LightManager, SumsInObjectSpaceAndAtTheNodes) {
    CSceneLightManager m(nullptr);
    auto light = PointAt(TVector(10, 0, 4), 50.0f);
    auto below = PointAt(TVector(10, 0, -4), 50.0f); // behind the surface: adds nothing to either sum
    m.AddLight(light.get());
    m.AddLight(below.get());
    m.SelectAllLights();
    COrientation object;
    object.position = TVector(10, 0, 0);
    // Writes the light positions relative to the object into the entries' frames, which
    // `SumLightColor` reads. It has to follow the selection, since it works on the entries chosen
    // there.
    m.TransformSelection(&object);
    EXPECT_EQ(m.Selection()[0]->frame.position, TVector(0, 0, 4));
    TVector local, world;
    m.SumLightColor(&local, TVector(0, 0, 1), TVector(0, 0, 0));
    m.SumLightColorAtNodes(&world, TVector(0, 0, 1), TVector(10, 0, 0));
    EXPECT_NEAR(local.x, 0.25f, 1e-6f);
    EXPECT_EQ(local, world);

    std::vector<LightEntry> own(1);
    auto extra = PointAt(TVector(10, 0, 4), 50.0f);
    own[0].light = extra.get();
    // Filled in by hand, because this entry joins after `TransformSelection` has run. It matches
    // the first light's local position, so the sum doubles from 0.25 to 0.5.
    own[0].frame.position = TVector(0, 0, 4);
    m.AddToSelection(&own);
    m.SumLightColor(&local, TVector(0, 0, 1), TVector(0, 0, 0));
    EXPECT_NEAR(local.x, 0.5f, 1e-6f);
}

// GoogleTest builds a new fixture for each test, so the list and the record start empty. Within a
// test the record carries links, factors and the last time from one selection to the next.
struct ObjectLighting : ::testing::Test {
    CSceneLightManager m{nullptr};
    LightLinkRecord record;
    TVector here{20, 0, 0};
};

// Fades are measured by the time between calls. The ambient light gains 0.25 in the first step and
// reaches 1.0 after 0.75 more, while a point light first seen starts at 1.0. The return value
// reports whether anything changed.
TEST_F(ObjectLighting, AmbientFadesInAndPointStartsAtFullStrength) {
    auto ambient = Ambient();
    auto point = PointAt(here + TVector(0, 5, 0), 10.0f);
    m.AddLight(ambient.get());
    m.AddLight(point.get());
    EXPECT_TRUE(m.SelectLightsForObject(&record, &here, 0.25f, 0x400, kLightOn));
    ASSERT_EQ(record.links.size(), 2u);
    EXPECT_EQ(record.links[0].light, ambient.get());
    EXPECT_FLOAT_EQ(record.links[0].factor, 0.25f);
    EXPECT_EQ(record.links[0].fading, 1);
    EXPECT_EQ(record.links[1].light, point.get());
    EXPECT_EQ(record.links[1].factor, 1.0f);
    EXPECT_EQ(record.links[1].fading, 0);

    // Same time: nothing happens.
    record.links[1].factor = 0.5f;
    // The planted 0.5 would be overwritten if a call at an unchanged time still updated the links.
    EXPECT_FALSE(m.SelectLightsForObject(&record, &here, 0.25f, 0x400, kLightOn));
    EXPECT_EQ(record.links[1].factor, 0.5f);
    // Put back because the fade-out checked further down has to start from full strength.
    record.links[1].factor = 1.0f;

    EXPECT_TRUE(m.SelectLightsForObject(&record, &here, 1.0f, 0x400, kLightOn));
    EXPECT_EQ(record.links[0].factor, 1.0f);
    EXPECT_EQ(record.links[0].fading, 0);

    // Standing still with nothing fading: false at once, links untouched.
    point->box = TBox(TVector(500, 500, 500), TVector(501, 501, 501));
    // The box no longer reaches the object, yet this goes unnoticed while it stands still. The
    // time is stored all the same, so the next step counts from 2.0 and not from 1.0.
    EXPECT_FALSE(m.SelectLightsForObject(&record, &here, 2.0f, 0x400, kLightOn));
    EXPECT_EQ(record.links.size(), 2u);
    EXPECT_EQ(record.lastTime, 2.0f);

    // Moving on: the point light no longer reaches and fades out by the step.
    const TVector there = here + TVector(1, 0, 0);
    // The step is 0.5, so the factor drops from 1.0 to 0.5 and the link survives. Another 0.5 at
    // time 3.0 brings it to zero, and the link is removed.
    EXPECT_TRUE(m.SelectLightsForObject(&record, &there, 2.5f, 0x400, kLightOn));
    ASSERT_EQ(record.links.size(), 2u);
    EXPECT_FLOAT_EQ(record.links[1].factor, 0.5f);
    EXPECT_TRUE(m.SelectLightsForObject(&record, &here, 3.0f, 0x400, kLightOn));
    EXPECT_EQ(record.links.size(), 1u);

    // Turns the record's remaining links into the manager's selection, so the point light that
    // faded out is absent here too.
    m.SelectLightsByIndex(&record);
    EXPECT_EQ(Selected(m), (std::vector<CSceneLight*>{ambient.get()}));
    std::vector<CSceneLight*> stored;
    CollectStoredLights(record, stored);
    EXPECT_EQ(stored, (std::vector<CSceneLight*>{ambient.get()}));
}

// A link remembers its light's place in the list. When earlier lights leave, the light is looked
// for up to four places further down: from 12, a move to 8 is found and one to 7 is not.
TEST_F(ObjectLighting, LinksFollowLightsThatMoveUpToFourPlacesDown) {
    struct Case {
        std::uint32_t removedBefore;
        bool kept;
    } cases[] = {{0, true}, {1, true}, {4, true}, {5, false}, {7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.removedBefore);
        std::vector<std::unique_ptr<CPointLight>> lights;
        for (int i = 0; i < 20; ++i)
            lights.push_back(PointAt(TVector(float(i), 0, 0)));
        m.Clear();
        for (auto& l : lights)
            m.AddLight(l.get());
        LightLinkRecord r;
        const TVector at(0, 0, 1);
        ASSERT_TRUE(m.SelectLightsForObject(&r, &at, 1.0f, 0x400, kLightOn));
        ASSERT_EQ(r.links.size(), 20u);
        // Links were made in list order, so dropping the first twelve puts that of light 12 in
        // front. The assertion on its index confirms this.
        r.links.erase(r.links.begin(), r.links.begin() + 12);
        r.links.resize(1); // only the link of light 12 is left
        ASSERT_EQ(r.links[0].index, 12u);

        // Lights in front of it leave the list, so it moves down by that many places.
        m.Clear();
        // With four removed, lights 4 to 19 are registered again and light 12 lands at index 8.
        for (std::uint32_t i = 0; i < 20; ++i)
            if (i >= c.removedBefore || i == 12)
                m.AddLight(lights[i].get());
        // Both time and place have to change, because a record standing still with nothing fading
        // returns early and would not search for its lights.
        const TVector moved(0.5f, 0, 1);
        EXPECT_TRUE(m.SelectLightsForObject(&r, &moved, 2.0f, 0x400, kLightOn));
        // The other lights get links of their own; light 12 keeps its link only when it was found.
        auto seven = std::find_if(r.links.begin(), r.links.end(),
                                  [&](const LinkedLight& l) { return l.light == lights[12].get(); });
        // A link that was found stays first, ahead of the newly made ones, and its index is
        // rewritten to the new place. When the search fails, light 12 has no link after this call,
        // even though its box still reaches the point.
        if (c.kept) {
            ASSERT_NE(seven, r.links.end());
            EXPECT_EQ(seven, r.links.begin());
            EXPECT_EQ(seven->index, 12 - c.removedBefore);
            EXPECT_EQ(m.Entries()[seven->index].light, lights[12].get());
        } else {
            EXPECT_EQ(seven, r.links.end());
        }
    }
}

// Both lights are still alive here, so it is their absence from the list, not their destruction,
// that removes the links. Losing them counts as a change, hence the true.
TEST_F(ObjectLighting, AnEmptyListDropsEveryLink) {
    auto a = PointAt(TVector());
    auto b = PointAt(TVector(1, 0, 0));
    m.AddLight(a.get());
    m.AddLight(b.get());
    const TVector at(0, 0, 1);
    ASSERT_TRUE(m.SelectLightsForObject(&record, &at, 1.0f, 0x400, kLightOn));
    ASSERT_EQ(record.links.size(), 2u);
    m.Clear();
    const TVector moved(0.5f, 0, 1);
    EXPECT_TRUE(m.SelectLightsForObject(&record, &moved, 2.0f, 0x400, kLightOn));
    EXPECT_TRUE(record.links.empty());
    m.SelectLightsByIndex(&record);
    EXPECT_TRUE(m.Selection().empty());
}

// A light freed elsewhere changes nothing for a record that never linked it: standing still it
// stays as it was.
TEST_F(ObjectLighting, ALightFreedElsewhereLeavesAStillRecordAlone) {
    auto point = PointAt(here + TVector(0, 5, 0));
    m.AddLight(point.get());
    ASSERT_TRUE(m.SelectLightsForObject(&record, &here, 1.0f, 0x400, kLightOn));
    // Moved out of reach so that a full selection would show up as a change. The false below
    // therefore means that the early return was taken.
    point->box = TBox(TVector(500, 500, 500), TVector(501, 501, 501));
    // Creates and destroys a light that no list or record has seen.
    std::make_unique<CPointLight>().reset();
    EXPECT_FALSE(m.SelectLightsForObject(&record, &here, 2.0f, 0x400, kLightOn));
    EXPECT_EQ(record.links.size(), 1u);
    // A record without links has nothing to lose either, so it reports no change at time 0.
    LightLinkRecord fresh;
    EXPECT_FALSE(m.SelectLightsForObject(&fresh, &here, 0.0f, 0x400, kLightOn));
    EXPECT_TRUE(fresh.links.empty());
}

// Clear frees the lights the manager owns while records still link them: nothing follows such a
// link, and the next selection drops it even at the same time and place, keeping the others.
TEST_F(ObjectLighting, LinksToAFreedLightAreDroppedBeforeAnythingFollowsThem) {
    auto kept = PointAt(here + TVector(0, 5, 0));
    m.AddLight(kept.get());
    // Ownership passes to the manager, unlike `kept`, which is registered by plain pointer and
    // survives `Clear`.
    m.AddLight(std::unique_ptr<::CLight>(PointAt(here + TVector(0, -5, 0)).release()));
    ASSERT_TRUE(m.SelectLightsForObject(&record, &here, 1.0f, 0x400, kLightOn));
    ASSERT_EQ(record.links.size(), 2u);
    m.Clear();
    m.AddLight(kept.get());
    std::vector<CSceneLight*> stored;
    // The record still holds a pointer to the destroyed light, so nothing is returned from it, not
    // even the surviving light. The next selection cleans the record, after which collecting works
    // again.
    CollectStoredLights(record, stored);
    EXPECT_TRUE(stored.empty());
    // The lit link that went is a change.
    EXPECT_TRUE(m.SelectLightsForObject(&record, &here, 1.0f, 0x400, kLightOn));
    ASSERT_EQ(record.links.size(), 1u);
    EXPECT_EQ(record.links[0].light, kept.get());
    EXPECT_EQ(record.links[0].factor, 1.0f);
    CollectStoredLights(record, stored);
    EXPECT_EQ(stored, (std::vector<CSceneLight*>{kept.get()}));
}

// The manager evaluates the four light classes itself, without their calls; the sums must be
// the calls' to the bit, and a subclass that answers otherwise is still asked.
TEST(LightManager, SumsWithoutCallsEqualTheCallsToTheBit) {
    // Halves the strength and stores the result in `factor` itself, because the sums read that
    // field and not the return value. Treating this light as an ordinary point light would give
    // twice its share.
    struct Dimmed : CPointLight {
        float GetIntensityAt(TVector p, COctree* o, const COrientation* f, bool t, std::uint32_t r) override {
            factor = CPointLight::GetIntensityAt(p, o, f, t, r) * 0.5f;
            return factor;
        }
    };
    std::vector<std::unique_ptr<CSceneLight>> lights;
    // Covers four falloff settings, with a fade band between radius 5 and 30.
    for (std::uint32_t falloff : {0u, 1u, 2u, 3u}) {
        auto p = std::make_unique<CPointLight>();
        p->Setup(TVector(1, 0.7f, 0.3f), TVector(3.0f * falloff, 1, 4), kLightOn | kLightExplicitExtent, 30.0f, 5.0f,
                 falloff);
        lights.push_back(std::move(p));
    }
    // Row 0 is the axis the beam follows. From z = 12 it points down the z axis through the sample
    // grid, whose last row at z = 12.4 lies behind the start.
    COrientation aim;
    aim.row[0] = TVector(0, 0, -1);
    aim.row[1] = TVector(0, 1, 0);
    aim.row[2] = TVector(1, 0, 0);
    aim.position = TVector(2, 2, 12);
    auto spot = std::make_unique<CSpotLight>();
    spot->Setup(TVector(0.9f, 0.9f, 0.2f), aim, 40.0f, 8.0f, 70.0f, 20.0f, 2, kLightOn);
    lights.push_back(std::move(spot));
    auto sun = std::make_unique<CDirectionalLight>();
    sun->Setup(TVector(0.4f, 0.5f, 0.6f), aim, kLightOn | kLightExplicitExtent, 30.0f, 10.0f, 12.0f, 4.0f);
    lights.push_back(std::move(sun));
    lights.push_back(Ambient());
    auto dimmed = std::make_unique<Dimmed>();
    dimmed->Setup(TVector(1, 1, 1), TVector(0, 0, 3), kLightOn | kLightExplicitExtent, 30.0f, 5.0f, 2);
    lights.push_back(std::move(dimmed));

    CSceneLightManager m(nullptr);
    for (auto& l : lights)
        m.AddLight(l.get());
    m.SelectAllLights();
    // Chosen so that the grid meets both sides of the facing test. For the four plain point lights
    // at y = 1, z = 4, a sample at z = 3.2 gives 0.3 + 0.64, above zero, and they are skipped; at
    // z = 5.5 it gives 0.3 - 1.2 and they may add light.
    const TVector n(0.0f, 0.6f, -0.8f);
    for (float x = -4.0f; x <= 20.0f; x += 1.7f)
        for (float z = -6.0f; z <= 14.0f; z += 2.3f) {
            const TVector p(x, 1.5f, z);
            m.EvaluateSelection(&p, false, 0);
            TVector viaManager;
            m.SumLightColorAtNodes(&viaManager, n, p);
            TVector viaCalls;
            // The reference sum goes through the lights in list order, since adding floats in
            // another order could change the last bits.
            for (auto& l : lights) {
                const COrientation& world = l->GetWorldTransform();
                l->GetIntensityAt(p, nullptr, &world, false, 0);
                // Written as a negated comparison so that a NaN factor is skipped as well. Facing
                // matters for point and spot lights; ambient and directional ones are added
                // without that test.
                if (!(l->factor > 0.0f) ||
                    ((l->type == CLight::kPoint || l->type == CLight::kSpot) && n.Dot(p - world.position) > 0.0f))
                    continue;
                TVector c;
                l->GetColorAt(&c, n, p, &world);
                viaCalls += c;
            }
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(viaManager[i]), std::bit_cast<std::uint32_t>(viaCalls[i]))
                    << x << " " << z << " channel " << i;
            // The one pass, with the other kinds between runs of point lights, gives the same.
            std::vector<float> factors;
            for (auto& l : lights) {
                factors.push_back(l->factor);
                // Overwrites the results of the earlier evaluation, so a light that the single
                // pass failed to write would be caught still holding -7.
                l->factor = -7.0f;
            }
            TVector onePass;
            m.EvaluateAndSumAtNodes(&onePass, n, p, false, 0);
            EXPECT_EQ(Bits(onePass), Bits(viaManager)) << x << " " << z;
            for (std::size_t i = 0; i < lights.size(); ++i)
                EXPECT_EQ(lights[i]->factor, factors[i]) << x << " " << z << " light " << i;
        }
    // The subclass was added last and has no exclusive key, so it is at the end of the list. Its
    // entry must be marked for calling, or its override would be bypassed.
    EXPECT_EQ(m.Entries().back().inlineKind, LightEntry::kByCall);
}

// The one-pass sum against EvaluateSelection and SumLightColorAtNodes at each point: the sums
// and the factors left in the lights, to the bit. The one pass goes first, so that it meets
// transforms still to be refreshed.
void ExpectOnePassAsTwoCalls(CSceneLightManager& m, const std::vector<TVector>& points, const TVector& normal,
                             std::uint32_t rayFlags = 0x400) {
    for (const TVector& p : points) {
        for (const LightEntry* e : m.Selection())
            e->light->factor = -7.0f;
        TVector one;
        m.EvaluateAndSumAtNodes(&one, normal, p, false, rayFlags);
        // Saved before `EvaluateSelection` runs, because that call writes to the same fields.
        std::vector<std::uint32_t> factors;
        for (const LightEntry* e : m.Selection())
            factors.push_back(std::bit_cast<std::uint32_t>(e->light->factor));
        m.EvaluateSelection(&p, false, rayFlags);
        TVector two;
        m.SumLightColorAtNodes(&two, normal, p);
        EXPECT_EQ(Bits(one), Bits(two)) << "at " << p.x << " " << p.y << " " << p.z;
        for (std::size_t i = 0; i < factors.size(); ++i)
            EXPECT_EQ(factors[i], std::bit_cast<std::uint32_t>(m.Selection()[i]->light->factor)) << "light " << i;
    }
}

// One point on a light of the next test, where the distance is zero, and 35 on the sloping plane z
// = 0.5x - 1: seven values of x by five of y.
std::vector<TVector> GridPoints() {
    std::vector<TVector> points{TVector(4, 0, 1)}; // exactly at a light
    for (float x = -6.0f; x <= 14.0f; x += 2.9f)
        for (float y = -5.0f; y <= 9.0f; y += 3.1f)
            points.emplace_back(x, y, 0.5f * x - 1.0f);
    return points;
}

// Point lights of falloff 2 in every count up to two groups of four and a spare: one at a sample
// point, one off, one out of reach, one without a fade band.
TEST(LightManagerOnePass, EveryCountOfPointLightsGivesTheTwoCallsSum) {
    std::vector<std::unique_ptr<CPointLight>> lights;
    for (int i = 0; i < 9; ++i) {
        auto l = std::make_unique<CPointLight>();
        const TVector at(4.0f - 3.0f * static_cast<float>(i % 3), static_cast<float>(i), 1.0f + 2.0f * (i % 2));
        // Light 5 reaches 2 units and no grid point lies that close to it; the others reach 25 or
        // more. Light 6 gets equal radii, so its fade band has zero width.
        const float outer = i == 5 ? 2.0f : 25.0f + static_cast<float>(i);
        const float inner = i == 6 ? outer : 3.0f;
        l->Setup(TVector(0.3f + 0.1f * static_cast<float>(i), 0.7f, 1.4f), at,
                 (i == 4 ? 0u : std::uint32_t{kLightOn}) | kLightExplicitExtent, outer, inner, 2);
        lights.push_back(std::move(l));
    }
    const TVector n(0.36f, -0.48f, 0.8f);
    // Counts 4 and 8 fill their groups exactly, 1 to 3 stay below one group, and 9 leaves a single
    // light over.
    for (std::size_t count = 1; count <= lights.size(); ++count) {
        SCOPED_TRACE(count);
        CSceneLightManager m(nullptr);
        for (std::size_t i = 0; i < count; ++i)
            m.AddLight(lights[i].get());
        m.SelectAllLights();
        ExpectOnePassAsTwoCalls(m, GridPoints(), n);
    }
}

// Positions and flags are read at every sum: a light moved after the selection (its transform
// still to be refreshed, or refreshed by someone else) or switched off is seen at once; a new
// selection is packed anew.
TEST(LightManagerOnePass, FollowsMovesSwitchesAndNewSelections) {
    std::vector<std::unique_ptr<CPointLight>> lights;
    for (int i = 0; i < 6; ++i)
        lights.push_back(PointAt(TVector(static_cast<float>(2 * i), 1, 3), 30.0f));
    CSceneLightManager m(nullptr);
    for (auto& l : lights)
        m.AddLight(l.get());
    const TVector n(0, 0, 1);
    m.SelectAllLights();
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);

    COrientation moved;
    moved.position = TVector(1, -3, 6);
    // The world transform is not asked for here, so the sum itself has to notice that it is out of
    // date.
    lights[2]->SetLocalTransform(moved, false);
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);
    moved.position = TVector(-2, 2, 2);
    lights[3]->SetLocalTransform(moved, false);
    // Refreshes the transform before the sum runs, so the sum cannot rely on finding it out of
    // date to learn that the light moved.
    lights[3]->GetWorldTransform();
    lights[1]->flags &= ~kLightOn;
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);
    TVector before;
    m.EvaluateAndSumAtNodes(&before, n, TVector(-2, 2, 0), false, 0x400);

    const TBox at(TVector(-2, 2, 0), TVector(-2, 2, 0));
    // Light 1 was switched off above and lacks the required bit, which leaves five of the six.
    m.SelectLightsInBox(&at, kLightOn);
    ASSERT_EQ(m.Selection().size(), 5u);
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);
    std::vector<LightEntry> own(2);
    own[0].light = lights[1].get();
    own[1].light = lights[0].get();
    // Marked by hand as a plain point light so that it takes the inline route. Light 0 is already
    // selected and now adds its share twice, while light 1 is off and adds nothing.
    own[1].inlineKind = LightEntry::kInlinePoint;
    m.AddToSelection(&own);
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);
    TVector after;
    m.EvaluateAndSumAtNodes(&after, n, TVector(-2, 2, 0), false, 0x400);
    EXPECT_GT(after.x, before.x); // the light added twice counts twice

    // Selections that leave out lights that are on: by flags in a box, and by a record's links.
    for (std::size_t i = 0; i < lights.size(); ++i)
        if (i != 4)
            lights[i]->flags |= kLightSelect;
    // Light 1 is off and light 4 did not get the select bit, which leaves lights 0, 2, 3 and 5.
    m.SelectLightsInBox(&at, kLightOn | kLightSelect);
    ASSERT_EQ(m.Selection().size(), 4u);
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);
    LightLinkRecord record;
    // Links made by hand must carry the light's true place in the list. These lights have no keys
    // and were added in order, so places 0 and 5 match their numbers.
    record.links = {{0, lights[0].get(), 1.0f, 0, 0}, {5, lights[5].get(), 1.0f, 0, 0}};
    m.SelectLightsByIndex(&record);
    ASSERT_EQ(m.Selection().size(), 2u);
    ExpectOnePassAsTwoCalls(m, GridPoints(), n);
}

// Shadowed lights between unshadowed ones trace their rays; a blocker darkens one of them.
TEST(LightManagerOnePass, ShadowedLightsInARunTraceTheirRays) {
    COctree tree;
    tree.Build(TBox(TVector(-64, -64, -64), TVector(64, 64, 64)));
    CBoundedObject blocker;
    blocker.box = TBox(TVector(-1, -1, 4), TVector(1, 1, 5));
    // The same bit that the sums below pass as their ray flags.
    blocker.categoryFlags = 0x400;
    tree.InsertObject(&blocker);
    std::vector<std::unique_ptr<CPointLight>> lights;
    // Lights 1 and 4 cast shadows and stand at x = 0. One falls within the first four lights and
    // the other among the three left over.
    for (int i = 0; i < 7; ++i)
        lights.push_back(PointAt(TVector(static_cast<float>(i % 3) - 1.0f, 0, 8), 30.0f,
                                 kLightOn | (i % 3 == 1 ? std::uint32_t{kLightShadows} : 0u)));
    CSceneLightManager m(&tree);
    for (auto& l : lights)
        m.AddLight(l.get());
    m.SelectAllLights();
    std::vector<TVector> points = GridPoints();
    points.emplace_back(0, 0, 0); // under the blocker
    ExpectOnePassAsTwoCalls(m, points, TVector(0, 0, 1));
    TVector c;
    m.EvaluateAndSumAtNodes(&c, TVector(0, 0, 1), TVector(0, 0, 0), false, 0x400);
    // Straight down from (0, 0, 8), the ray crosses the blocker between z = 5 and z = 4. The line
    // from light 0 at x = -1 crosses it too, at x = -0.625 to -0.5, but that light casts no
    // shadows and keeps its strength.
    EXPECT_EQ(lights[1]->factor, 0.0f);
    EXPECT_GT(lights[0]->factor, 0.0f);
}

TEST(LightManagerLevel, TheLevelMakesTheSceneManagerAndItsDefaultAmbient) {
    InstallLightManagerCreator();
    std::unique_ptr<CLightManager> made(NewLightManager(nullptr));
    // The creator is shared state outside this test, so it is taken out again as soon as the
    // manager exists. The next manager made must then be of another kind.
    InstallLightManagerCreator(false);
    auto* m = dynamic_cast<CSceneLightManager*>(made.get());
    ASSERT_NE(m, nullptr);
    std::unique_ptr<CLightManager> least(NewLightManager(nullptr));
    EXPECT_EQ(dynamic_cast<CSceneLightManager*>(least.get()), nullptr);

    // A light handed over through the level's interface is registered and owned.
    auto* light = new CPointLight();
    EXPECT_EQ(made->AddLight(std::unique_ptr<CLight>(light)), light);
    EXPECT_EQ(made->LightCount(), 1u);
    EXPECT_EQ(m->Entries()[0].light, light);

    m->multiplier[1] = 2.0f;
    // Run twice to show that the result does not build up: the list holds one light again, and the
    // green channel is 0.1 times 2 both times, not 0.4 on the second. The light handed over
    // earlier is no longer in the list.
    for (int i = 0; i < 2; ++i) {
        made->AddLevelLights();
        ASSERT_EQ(made->LightCount(), 1u);
        CSceneLight* ambient = m->Entries()[0].light;
        EXPECT_EQ(ambient, GetDefaultAmbientLight());
        EXPECT_EQ(ambient->colourValue, TVector(0.1f, 0.2f, 0.1f));
        EXPECT_EQ(ambient->flags, kLightOn);
        EXPECT_EQ(ambient->box.max, TVector(100000, 100000, 100000));
    }
    made->Clear();
    EXPECT_EQ(made->LightCount(), 0u);
}

} // namespace
